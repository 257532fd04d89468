/*
 * Probes for a lack of descriptors by opening a throwaway socket and reading errno, and gives
 * ECONNREFUSED as the number for a refused connection.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "os/network.h"

namespace kelvast::os {

long connectionRefusedCode() {
  return ECONNREFUSED;
}

std::optional<std::string> descriptorShortage() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (errno == EMFILE) return "too many open files";
  if (errno == ENFILE) return "too many open files in the system";
  return std::nullopt;
}

}  // namespace kelvast::os
