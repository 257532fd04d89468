#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "colour.h"
#include "os/console.h"

namespace kelvast::console {
namespace {

// Output and errors may come from several threads at once (a run of many requests logs each
// exchange from the thread that made it); each write is one piece.
std::mutex streams;

// errno of the first failed write to standard output; 0 while all is well.
int outputError = 0;

void noteOutputFailure() {
  if (outputError != 0) return;
  outputError = errno != 0 ? errno : EIO;
  if (os::readerHasGone(outputError)) os::endByBrokenPipe();
}

void flushOutput() {
  if (outputError != 0) return;
  errno = 0;
  if (!os::flushStream(stdout)) noteOutputFailure();
}

// The system's reason in lower case: "Input/output error" -> "input/output error".
std::string lowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool colourToOut = false;
bool colourToErr = false;
bool outTerminal = false;
bool errTerminal = false;

}  // namespace

void init() {
  os::prepareConsoleStreams();
  colour::Settings settings = colour::fromEnvironment();
  colour::Terminal outKind = os::terminalOf(stdout);
  colour::Terminal errKind = os::terminalOf(stderr);
  colourToOut = colour::decide(settings, outKind);
  colourToErr = colour::decide(settings, errKind);
  outTerminal = outKind != colour::Terminal::None;
  errTerminal = errKind != colour::Terminal::None;
  // Large outputs (a traced body) then go out in few writes; errors still flush it first.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void out(std::string_view text) {
  std::lock_guard lock(streams);
  if (text.empty() || outputError != 0) return;
  errno = 0;
  if (!os::writeStream(stdout, text)) noteOutputFailure();
}

void err(std::string_view text) {
  std::lock_guard lock(streams);
  flushOutput();
  if (!text.empty()) os::writeStream(stderr, text);
  std::fflush(stderr);
}

Status flush() {
  std::lock_guard lock(streams);
  flushOutput();
  if (outputError == 0) return {};
  return fail("write error: " + lowerCase(errorCause(std::strerror(outputError))));
}

bool colourOut() {
  return colourToOut;
}

bool colourErr() {
  return colourToErr;
}

bool outIsTerminal() {
  return outTerminal;
}

bool errIsTerminal() {
  return errTerminal;
}

int errColumns() {
  return os::terminalColumns(stderr);
}

}  // namespace kelvast::console
