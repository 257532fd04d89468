/*
 * Backs the console streams on POSIX systems, where stdio passes bytes through unchanged, and
 * answers the terminal and width questions from the stream's file descriptor.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "console_platform.h"

namespace kelvast::console::platform {

void prepareStreams() {}

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

colour::Terminal terminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) ? colour::Terminal::Capable : colour::Terminal::None;
}

int columns(std::FILE* stream) {
  struct winsize size = {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace kelvast::console::platform
