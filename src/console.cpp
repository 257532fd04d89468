#include "console.h"

#include <cstdio>

namespace kelvast::console {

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
