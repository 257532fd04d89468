#include <windows.h>

#include "os/idna.h"
#include "os/winapi.h"

namespace kelvast::os {

// Windows converts host names itself (the same conversion libcurl's Windows build uses), so the
// program carries no IDNA tables of its own there.
Result<std::string> idnaToAscii(std::string_view host) {
  std::wstring wide = winapi::toWide(host);
  // Windows' conversion checks a label's hyphens only with its STD3 option, with which Wine
  // refuses every name; the conversion on other platforms refuses them, in these words.
  auto isDot = [](wchar_t c) { return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; };
  for (size_t start = 0; start <= wide.size();) {
    size_t end = start;
    while (end < wide.size() && !isDot(wide[end]))
      ++end;
    if (end > start && (wide[start] == L'-' || wide[end - 1] == L'-')) {
      return fail("string start/ends with forbidden hyphen");
    }
    start = end + 1;
  }
  wchar_t ascii[256];
  int n = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), ascii, 256);
  if (n <= 0) return fail(winapi::errorText(GetLastError()));
  return winapi::toUtf8(std::wstring_view(ascii, static_cast<size_t>(n)));
}

}  // namespace kelvast::os
