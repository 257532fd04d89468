// Workspace selection, shared by every command that acts inside a workspace.
#pragma once

#include <string>
#include <string_view>

#include "api/client.h"
#include "error.h"
#include "store/config.h"

namespace kelvast::commands {

// The workspace a command acts on: the one named (name or identifier, name ignoring case) when
// name is not empty; else the default workspace while the service still lists it; else the first
// listed. Always asks the service for the list.
Result<std::string> resolveWorkspaceID(api::Client& client, const store::Config& cfg,
                                       std::string_view name);

}  // namespace kelvast::commands
