/*
 * Applies path rules where "/", "\" and ":" all end an element.
 */
#include "os/paths.h"

namespace kelvast::os {

PathStyle nativePathStyle() {
  return PathStyle::Windows;
}

std::string baseName(const std::string& path) {
  size_t separator = path.find_last_of("/\\:");
  // "C:x" gives "x".
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace kelvast::os
