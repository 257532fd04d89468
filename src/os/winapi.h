// Conversions that every Windows platform file needs. Plain C++ types only, so no file that
// includes this pulls in <windows.h>; the definitions exist only in the Windows build.
#pragma once

#include <string>
#include <string_view>

namespace kelvast::os::winapi {

// UTF-8 to UTF-16 for the wide-character API; invalid bytes become U+FFFD.
std::wstring toWide(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view utf16);

// The system's message for a GetLastError() code, as the cause part of an error.
std::string errorText(unsigned long code);

}  // namespace kelvast::os::winapi
