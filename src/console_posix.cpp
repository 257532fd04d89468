#include "console_platform.h"

namespace kelvast::console::platform {

void prepareStreams() {}

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace kelvast::console::platform
