#include "console.h"

#include <cstdio>

#include "console_platform.h"

namespace kelvast::console {
namespace {

bool colourToOut = false;
bool colourToErr = false;
bool errTerminal = false;

}  // namespace

void init() {
  platform::prepareStreams();
  colour::Settings settings = colour::fromEnvironment();
  colour::Terminal errKind = platform::terminal(stderr);
  colourToOut = colour::decide(settings, platform::terminal(stdout));
  colourToErr = colour::decide(settings, errKind);
  errTerminal = errKind != colour::Terminal::None;
  // Large outputs (a traced body) then go out in few writes; errors still flush it first.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void out(std::string_view text) {
  if (!text.empty()) platform::write(stdout, text);
}

void err(std::string_view text) {
  std::fflush(stdout);
  if (!text.empty()) platform::write(stderr, text);
  std::fflush(stderr);
}

void flush() {
  std::fflush(stdout);
}

bool colourOut() {
  return colourToOut;
}

bool colourErr() {
  return colourToErr;
}

bool errIsTerminal() {
  return errTerminal;
}

int errColumns() {
  return platform::columns(stderr);
}

}  // namespace kelvast::console
