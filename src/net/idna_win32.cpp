#include <windows.h>

#include <algorithm>

#include "net/url_rules.h"
#include "winapi.h"

namespace kelvast::net {

// Windows converts host names itself (the same conversion libcurl's Windows build uses), so the
// program carries no IDNA tables of its own there.
std::expected<std::string, std::string> asciiHostName(std::string_view host) {
  if (std::ranges::all_of(host, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(host);
  }
  std::wstring wide = winapi::toWide(host);
  wchar_t ascii[256];
  int n = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), ascii, 256);
  if (n <= 0) {
    return std::unexpected("invalid host name " + quote(host) + ": " +
                           winapi::errorText(GetLastError()));
  }
  return winapi::toUtf8(std::wstring_view(ascii, static_cast<size_t>(n)));
}

}  // namespace kelvast::net
