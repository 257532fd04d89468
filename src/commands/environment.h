// The variable upsert behind `environment save`, and the environment table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "commands/sink.h"

namespace kelvast::commands {

// env with the first variable of exactly this key given the value and secret mark (its type and
// revealed mark kept), or with a new "text" variable appended. Nothing else changes, so the
// record can be sent back whole.
api::Environment upsertEnvironmentVariable(api::Environment env, std::string_view key,
                                           std::string_view value, bool isSecret);

// Environment, ID and Default columns; "default" where the name matches defaultName ignoring
// case (never when defaultName is empty).
void printEnvironmentTable(Sink& out, const std::vector<api::Environment>& envs,
                           std::string_view defaultName);

}  // namespace kelvast::commands
