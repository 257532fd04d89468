/*
 * Draws all bytes first and passes the source's error on if that fails, then writes each byte high
 * half first: 0x3f becomes "3f".
 */
#include "net/random.h"

#include "os/random.h"

namespace kelvast::net {

Result<std::string> newMultipartBoundary() {
  unsigned char bytes[30];
  if (auto r = os::secureRandomBytes(bytes, sizeof bytes); !r) return std::unexpected(r.error());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(60);
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

}  // namespace kelvast::net
