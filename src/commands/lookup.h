// Finding the service's records from what a user typed: the workspace a command acts in, a team,
// an environment, and the saved requests of a workspace. Every lookup asks the service for the
// list and scans it in the service's order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "error.h"

namespace kelvast::commands {

// The workspace a command acts on: the one named (name or identifier, name ignoring case) when
// name is not empty; else the default workspace while the service still lists it; else the
// first listed.
Result<api::Workspace> resolveWorkspace(api::Client& client, std::string_view defaultID,
                                        std::string_view name);
// Its identifier.
Result<std::string> resolveWorkspaceID(api::Client& client, std::string_view defaultID,
                                       std::string_view name);

// The identifier of the first listed team whose name equals name ignoring case. Teams are found
// by name only: an identifier given as the name does not match.
Result<std::string> resolveTeamID(api::Client& client, std::string_view name);

// The workspace's environments in the service's order; an unset list reads as empty.
Result<std::vector<api::Environment>> listEnvironments(api::Client& client,
                                                       std::string_view workspaceID);

// The first environment whose name equals name ignoring case, or whose identifier equals it
// exactly; fails with "environment not found".
Result<api::Environment> resolveEnvironment(api::Client& client, std::string_view workspaceID,
                                            std::string_view name);

// Every saved request of the workspace in the service's order; a null reply gives an empty list.
Result<std::vector<api::Request>> listRequests(api::Client& client, std::string_view workspaceID);

}  // namespace kelvast::commands
