// Team lookup and the team table, beside the team command group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "error.h"

namespace kelvast::commands {

// The identifier of the first listed team whose name equals name ignoring case. Teams are found
// by name only: an identifier given as the name does not match.
Result<std::string> resolveTeamID(api::Client& client, std::string_view name);

// One row per team in the given order: the name, and "owner" when the team's owner is userID
// byte for byte, else "member".
std::vector<std::vector<std::string>> teamTableRows(const std::vector<api::Team>& teams,
                                                    std::string_view userID);

// Prints the team table to standard output.
void printTeamTable(const std::vector<api::Team>& teams, std::string_view userID);

}  // namespace kelvast::commands
