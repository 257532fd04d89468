/*
 * Walks descriptors 0 to 2 upwards and puts /dev/null on those that are closed.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/standard_streams.h"

namespace kelvast::os {

Status openClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, normally fd itself, as the lower ones are filled.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return fail("open /dev/null: " + errorCause(std::strerror(errno)));
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return {};
}

}  // namespace kelvast::os
