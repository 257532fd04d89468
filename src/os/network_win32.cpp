#include <winsock2.h>

#include "os/network.h"

namespace kelvast::os {

// Sockets here report their own numbers, not the C runtime's errno values.
long connectionRefusedCode() {
  return WSAECONNREFUSED;
}

// Only asked after a failed exchange, when libcurl has started Winsock.
std::optional<std::string> descriptorShortage() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    ::closesocket(s);
    return std::nullopt;
  }
  if (::WSAGetLastError() == WSAEMFILE) return "too many open files";
  return std::nullopt;
}

}  // namespace kelvast::os
