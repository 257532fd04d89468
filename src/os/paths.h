// Paths as UTF-8 strings: telling absolute paths from relative ones by the rules of either
// platform (so the choice of the configuration folder can be written once and tested for both),
// the native rules, and the few operations on paths that the program needs.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "error.h"

namespace kelvast::os {

enum class PathStyle { Posix, Windows };

// The rules of the platform the program runs on.
PathStyle nativePathStyle();

// Posix: starts with "/". Windows: a drive letter, a colon and a separator ("C:\x", "C:/x"), or
// two separators ("\\server\share", "\\?\C:\x"); "C:x" and "\x" depend on the current drive or
// folder and are relative.
bool isAbsolutePath(std::string_view path, PathStyle style);

// The last element of a path: the text after its last separator ("/", and on Windows also "\"
// and a drive's colon).
std::string baseName(const std::string& path);

// base joined with each of parts by the native separator, with "." and ".." taken out as
// written (no link is followed); on Windows every separator then is "\".
std::string joinPath(const std::string& base, std::initializer_list<std::string_view> parts);

// The folder that holds path: path without its last element.
std::string parentFolder(const std::string& path);

// Removes folder and everything in it; a folder that does not exist is no error.
Status removeTree(const std::string& folder);

}  // namespace kelvast::os
