// collection run-request: find a saved request, apply the environment and the command-line
// overrides, run it locally or on the service, and print the result or the masked trace.
#pragma once

#include <string>

#include "api/client.h"
#include "cli/flags.h"
#include "error.h"
#include "store/config.h"

namespace kelvast::commands {

// Runs after the collection group's preparation: the client, the option map of the arguments
// after the subcommand, and the settled workspace.
Status runRequest(api::Client& client, const cli::Flags& flags, const std::string& workspaceID,
                  const store::Config& cfg);

}  // namespace kelvast::commands
