// The team table, beside the team command group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "commands/sink.h"

namespace kelvast::commands {

// One row per team in the given order: the name, and "owner" when the team's owner is userID
// byte for byte, else "member".
std::vector<std::vector<std::string>> teamTableRows(const std::vector<api::Team>& teams,
                                                    std::string_view userID);

// Prints the team table.
void printTeamTable(Sink& out, const std::vector<api::Team>& teams, std::string_view userID);

}  // namespace kelvast::commands
