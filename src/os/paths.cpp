#include "os/paths.h"

#include <filesystem>
#include <system_error>

namespace kelvast::os {
namespace {

bool isWindowsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isASCIILetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A plain std::string would be read in the ANSI code page on Windows (a user folder named "Zoë"
// would not be found), so paths go through char8_t both ways.
std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

bool isAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
  if (path.size() >= 3 && isASCIILetter(path[0]) && path[1] == ':' && isWindowsSeparator(path[2]))
    return true;
  return path.size() >= 3 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]);
}

std::string joinPath(const std::string& base, std::initializer_list<std::string_view> parts) {
  std::filesystem::path p = fsPath(base);
  for (std::string_view part : parts)
    p /= fsPath(part);
  return utf8Path(p.lexically_normal());
}

std::string parentFolder(const std::string& path) {
  return utf8Path(fsPath(path).parent_path());
}

Status removeTree(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(fsPath(folder), ec);
  if (ec) return fail(ErrorKind::File, "remove " + folder + ": " + errorCause(ec.message()));
  return {};
}

}  // namespace kelvast::os
