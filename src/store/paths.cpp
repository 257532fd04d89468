/*
 * Decides from the leading characters alone whether a path is absolute, without touching the file
 * system.
 */
#include "store/paths.h"

namespace kelvast::store {
namespace {

bool isWindowsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isASCIILetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool isAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
  // The length test comes first, so indexing stays in range; "C:" alone is relative.
  if (path.size() >= 3 && isASCIILetter(path[0]) && path[1] == ':' && isWindowsSeparator(path[2]))
    return true;
  return path.size() >= 3 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]);
}

}  // namespace kelvast::store
