// collection run: every saved request at or below a path, in the service's order, each judged by
// its checks (a status below 400 unless it has a status check of its own); a line each and a
// summary, and the reports a CI system reads.
#pragma once

#include "commands/context.h"
#include "error.h"

namespace kelvast::commands {

// Runs in the workspace the collection group settled, with the options of the table's run entry.
Status runCollection(Context& ctx);

}  // namespace kelvast::commands
