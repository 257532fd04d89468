#include <idn2.h>

#include <cstdint>
#include <memory>

#include "error.h"
#include "os/idna.h"

namespace kelvast::os {

Result<std::string> idnaToAscii(std::string_view host) {
  // The lookup takes UTF-8 as it is, whatever the locale; non-transitional processing keeps ß
  // and ς, as current browsers do.
  std::string input(host);
  char* ascii = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                          reinterpret_cast<uint8_t**>(&ascii), IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, decltype(&idn2_free)> owned(ascii, &idn2_free);
  if (rc != IDN2_OK || ascii == nullptr) return fail(errorCause(idn2_strerror(rc)));
  return std::string(ascii);
}

}  // namespace kelvast::os
