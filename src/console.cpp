#include "console.h"

#include <cstdio>

#include "console_platform.h"

namespace kelvast::console {

void init() {
  platform::prepareStreams();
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

}  // namespace kelvast::console
