#include <winsock2.h>

#include "os/network.h"

namespace kelvast::os {

// Sockets here report their own numbers, not the C runtime's errno values.
long connectionRefusedCode() {
  return WSAECONNREFUSED;
}

}  // namespace kelvast::os
