/*
 * Converts text between UTF-8 and UTF-16 for the wide-character Windows API and turns system error
 * codes into short message text. The error lookup gets UTF-16 from the system and passes it
 * through the UTF-8 conversion.
 */
#include <windows.h>

#include "error.h"
#include "os/winapi.h"

namespace kelvast::os::winapi {

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures, the second fills. The explicit length means no terminator is
  // counted, so n is exactly the string's size.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string toUtf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string errorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? toUtf8(std::wstring_view(buffer, n)) : "";
  // The system allocated this buffer, so it is freed here once its text is copied; after a failed
  // lookup it is still null, which LocalFree accepts.
  LocalFree(buffer);
  if (text.empty()) return "error " + std::to_string(code);
  // System messages are sentences; a cause inside our messages is not.
  text = errorCause(text);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace kelvast::os::winapi
