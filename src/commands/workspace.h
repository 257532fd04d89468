// Workspace selection, shared by every command that acts inside a workspace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "error.h"
#include "store/config.h"

namespace kelvast::commands {

// The workspace a command acts on: the one named (name or identifier, name ignoring case) when
// name is not empty; else the default workspace while the service still lists it; else the first
// listed. Always asks the service for the list.
Result<std::string> resolveWorkspaceID(api::Client& client, const store::Config& cfg,
                                       std::string_view name);

// One row per workspace in the given order: name, identifier, and "default" when defaultID is
// not empty and equals the identifier byte for byte.
std::vector<std::vector<std::string>> workspaceTableRows(
    const std::vector<api::Workspace>& workspaces, std::string_view defaultID);

// Prints the workspace table to standard output.
void printWorkspaceTable(const std::vector<api::Workspace>& workspaces, std::string_view defaultID);

}  // namespace kelvast::commands
