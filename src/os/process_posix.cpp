#include <signal.h>
#include <sys/resource.h>

#include "os/process.h"

namespace kelvast::os {

void prepareProcess() {
  struct rlimit core;
  if (::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
  }
  // Ignored, the signal leaves the write to fail with EFBIG, which the save reports.
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kelvast::os
