/*
 * Reports a refused connection by its errno number, as a long.
 */
#include <cerrno>

#include "os/network.h"

namespace kelvast::os {

long connectionRefusedCode() {
  return ECONNREFUSED;
}

}  // namespace kelvast::os
