// A line drawn in place on a terminal that must not outlive the process: Ctrl-C or a request to
// terminate would otherwise leave it on the screen above the shell's prompt.
#pragma once

#include <cstddef>

namespace kelvast::os {

// The width in columns of the line now shown on standard error, a terminal, with the cursor on
// it; 0 once it is gone. While it is not 0, an interrupt or a termination request (SIGINT and
// SIGTERM; on Windows Ctrl-C, Ctrl-Break and closing the console) first overwrites the line with
// blanks, then ends the process as it would have ended without. The handling is set up on the
// first call; a signal that was ignored when the program started stays ignored.
void setLineToErase(size_t columns);

}  // namespace kelvast::os
