// Limits and signal dispositions the process sets for itself before it does anything else.
#pragma once

namespace kelvast::os {

// Keeps the process's memory, the token included, out of core files (the soft limit only: a
// user who wants a core in a debugger can raise it again), and turns a write past the file-size
// limit into a failed write with its reason rather than a silent death by signal.
void prepareProcess();

}  // namespace kelvast::os
