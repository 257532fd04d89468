#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "error.h"
#include "net/url_rules.h"

namespace kelvast::net {

std::expected<std::string, std::string> asciiHostName(std::string_view host) {
  if (std::ranges::all_of(host, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(host);
  }
  // The lookup takes UTF-8 as it is, whatever the locale; non-transitional processing keeps ß
  // and ς, as current browsers do.
  std::string input(host);
  char* ascii = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                          reinterpret_cast<uint8_t**>(&ascii), IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, decltype(&idn2_free)> owned(ascii, &idn2_free);
  if (rc != IDN2_OK || ascii == nullptr) {
    return std::unexpected("invalid host name " + quote(host) + ": " +
                           errorCause(idn2_strerror(rc)));
  }
  return std::string(ascii);
}

}  // namespace kelvast::net
