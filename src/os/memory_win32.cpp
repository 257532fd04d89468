#include "os/memory.h"

namespace kelvast::os {

// Large pages need a privilege that a console program does not hold, and page faults on a fresh
// buffer are cheap there; nothing to do.
void adviseLargeWrite(char*, size_t) {}

}  // namespace kelvast::os
