/*
 * Fills a buffer from the system's preferred generator, in pieces whose length fits a ULONG.
 */
#include <windows.h>
// After windows.h, which defines the types it uses.
#include <bcrypt.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "os/random.h"

namespace kelvast::os {

Status secureRandomBytes(unsigned char* buf, size_t n) {
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, std::numeric_limits<ULONG>::max()));
    // The flag requires a null algorithm handle.
    NTSTATUS status = BCryptGenRandom(nullptr, buf, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char hex[16];
      // The unsigned cast avoids a minus sign: -1073741823 prints as c0000001.
      auto end = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned long>(status), 16).ptr;
      return fail("reading random bytes: status 0x" + std::string(hex, end));
    }
    buf += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace kelvast::os
