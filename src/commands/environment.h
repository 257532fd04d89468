// Environments of a workspace: the lookup the run-request command shares, the variable upsert
// behind `environment save`, and the environment table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "error.h"

namespace kelvast::commands {

// The workspace's environments in the service's order; an unset list reads as empty.
Result<std::vector<api::Environment>> listEnvironments(api::Client& client,
                                                       std::string_view workspaceID);

// The first environment whose name equals name ignoring case, or whose identifier equals it
// exactly; fails with "environment not found".
Result<api::Environment> resolveEnvironment(api::Client& client, std::string_view workspaceID,
                                            std::string_view name);

// env with the first variable of exactly this key given the value and secret mark (its type and
// revealed mark kept), or with a new "text" variable appended. Nothing else changes, so the
// record can be sent back whole.
api::Environment upsertEnvironmentVariable(api::Environment env, std::string_view key,
                                           std::string_view value, bool isSecret);

// Environment, ID and Default columns; "default" where the name matches defaultName ignoring
// case (never when defaultName is empty).
void printEnvironmentTable(const std::vector<api::Environment>& envs, std::string_view defaultName);

}  // namespace kelvast::commands
