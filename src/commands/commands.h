// The command handlers, one per subcommand (and one for a group's own leading-option form),
// each declared once in the command table (app/command_table.cpp) with the options it reads.
// Each one prints its results to the context's sink and returns its failure to main.
#pragma once

#include "commands/context.h"
#include "error.h"

namespace kelvast::commands {

Status handleLogin(Context& ctx);

Status listTeams(Context& ctx);
Status createTeam(Context& ctx);
Status deleteTeam(Context& ctx);
Status renameTeam(Context& ctx);
Status inviteMembers(Context& ctx);
Status joinTeam(Context& ctx);

// `workspace --use <name>` and `workspace --unset-default`.
Status setDefaultWorkspace(Context& ctx);
Status listWorkspaces(Context& ctx);
Status createWorkspace(Context& ctx);
Status deleteWorkspace(Context& ctx);
Status renameWorkspace(Context& ctx);

Status listCollections(Context& ctx);
Status createCollection(Context& ctx);
Status addFolder(Context& ctx);
Status addRequest(Context& ctx);
Status deleteRequests(Context& ctx);
Status renameCollection(Context& ctx);
Status importCollection(Context& ctx);
Status importRequest(Context& ctx);
Status findRequest(Context& ctx);
Status findPaths(Context& ctx);
// runRequest: commands/run_request.h

// `environment --use <name>` and `environment --unset-default`.
Status setDefaultEnvironment(Context& ctx);
Status showEnvironments(Context& ctx);
Status createEnvironment(Context& ctx);
Status saveVariable(Context& ctx);
Status listKeys(Context& ctx);
Status getValue(Context& ctx);

}  // namespace kelvast::commands
