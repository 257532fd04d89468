// Telling absolute paths from relative ones, by the rules of either platform, so the choice of
// the configuration folder can be written once and tested here for both.
#pragma once

#include <string_view>

namespace kelvast::store {

enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// Posix: starts with "/". Windows: a drive letter, a colon and a separator ("C:\x", "C:/x"), or
// two separators ("\\server\share", "\\?\C:\x"); "C:x" and "\x" depend on the current drive or
// folder and are relative.
bool isAbsolutePath(std::string_view path, PathStyle style);

}  // namespace kelvast::store
