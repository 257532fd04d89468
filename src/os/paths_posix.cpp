/*
 * Applies path rules where only "/" separates elements.
 */
#include "os/paths.h"

namespace kelvast::os {

PathStyle nativePathStyle() {
  return PathStyle::Posix;
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "a/b" gives "b"; "a/" gives "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kelvast::os
