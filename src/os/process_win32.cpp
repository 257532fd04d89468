#include "os/process.h"

namespace kelvast::os {

// Windows writes no core file of its own accord (a crash dump needs the machine's error
// reporting set up for it, which is the administrator's choice), and has no file-size signal.
void prepareProcess() {}

}  // namespace kelvast::os
