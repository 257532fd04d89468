/*
 * Fills a buffer from the kernel's random source, looping because one call may deliver less than
 * asked.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "os/random.h"

namespace kelvast::os {

Status secureRandomBytes(unsigned char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(buf + done, n - done, 0);
    if (got < 0) {
      // A signal interrupted the call before any bytes arrived.
      if (errno == EINTR) continue;
      return fail("reading random bytes: " + errorCause(std::strerror(errno)));
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace kelvast::os
