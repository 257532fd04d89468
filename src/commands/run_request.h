// collection run-request: find a saved request, apply the environment and the command-line
// overrides, run it locally or on the service, and print the result or the masked trace.
#pragma once

#include "commands/context.h"
#include "error.h"

namespace kelvast::commands {

// Runs in the workspace the collection group settled, with the options of the table's
// run-request entry.
Status runRequest(Context& ctx);

}  // namespace kelvast::commands
