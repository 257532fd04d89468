// Standard input, output and error as the program expects to find them.
#pragma once

#include "error.h"

namespace kelvast::os {

// Opens the null device on each of the three standard streams that was closed when the
// program started. Call first thing: otherwise the next file or socket opened takes the free
// number, and whatever is written to standard output or error lands there.
Status openClosedStandardStreams();

}  // namespace kelvast::os
