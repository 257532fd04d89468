#include "console.h"

#include <cstdio>

namespace kelvast::console {

void init() {
  // Large outputs (a traced body) then go out in few writes; errors still flush it first.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void out(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void err(std::string_view text) {
  std::fflush(stdout);
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void flush() {
  std::fflush(stdout);
}

}  // namespace kelvast::console
