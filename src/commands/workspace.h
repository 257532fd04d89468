// The workspace table, beside the workspace command group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "commands/sink.h"

namespace kelvast::commands {

// One row per workspace in the given order: name, identifier, and "default" when defaultID is
// not empty and equals the identifier byte for byte.
std::vector<std::vector<std::string>> workspaceTableRows(
    const std::vector<api::Workspace>& workspaces, std::string_view defaultID);

// Prints the workspace table.
void printWorkspaceTable(Sink& out, const std::vector<api::Workspace>& workspaces,
                         std::string_view defaultID);

}  // namespace kelvast::commands
