#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "os/console.h"

namespace kelvast::os {

void prepareConsoleStreams() {}

bool writeStream(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool flushStream(std::FILE* stream) {
  return std::fflush(stream) == 0;
}

bool readerHasGone(int error) {
  return error == EPIPE;
}

void endByBrokenPipe() {
  // An ignored SIGPIPE would make the raise do nothing and a blocked one would stay pending, so
  // the default action and the mask are set first.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  std::raise(SIGPIPE);
}

Terminal terminalOf(std::FILE* stream) {
  return ::isatty(::fileno(stream)) ? Terminal::Capable : Terminal::None;
}

int terminalColumns(std::FILE* stream) {
  struct winsize size = {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace kelvast::os
