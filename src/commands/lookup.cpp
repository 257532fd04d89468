/*
 * Turns what a user typed into service records, with one list call per lookup and nothing cached
 * between calls. Each listing is unwrapped twice: an error passes through unchanged, then a list
 * the service left unset is treated as empty. The identifier lookup reuses the workspace rules,
 * and the environment lookup scans what the listing helper returns. A name that matches nothing
 * fails with ErrorKind::Lookup.
 */
#include "commands/lookup.h"

#include <utility>

#include "text/unicode.h"

namespace kelvast::commands {

Result<api::Workspace> resolveWorkspace(api::Client& client, std::string_view defaultID,
                                        std::string_view name) {
  auto listed = client.ListWorkspaces();
  if (!listed) return std::unexpected(listed.error());
  // The reference below binds to this vector or to the one inside listed, so no list is copied and
  // both outlive the scans.
  const std::vector<api::Workspace> none;
  const std::vector<api::Workspace>& workspaces = listed->has_value() ? **listed : none;

  if (!name.empty()) {
    // Identifier and name are tried on each workspace before the next, so the earlier one wins.
    for (const api::Workspace& ws : workspaces) {
      if (ws.ID == name || text::equalFold(ws.Name, name)) return ws;
    }
    // A name that matches nothing ends here; it does not fall back to the default or the first
    // workspace, so a typo cannot act on another one.
    return fail(ErrorKind::Lookup, "workspace not found");
  }
  if (!defaultID.empty()) {
    for (const api::Workspace& ws : workspaces) {
      if (ws.ID == defaultID) return ws;
    }
    // A stale default is passed over without a word.
  }
  // front() on an empty vector is undefined, so this check must come first.
  if (workspaces.empty()) return fail("no workspaces available");
  return workspaces.front();
}

Result<std::string> resolveWorkspaceID(api::Client& client, std::string_view defaultID,
                                       std::string_view name) {
  auto found = resolveWorkspace(client, defaultID, name);
  if (!found) return std::unexpected(found.error());
  return std::move(found->ID);
}

Result<std::string> resolveTeamID(api::Client& client, std::string_view name) {
  auto listed = client.ListTeams();
  if (!listed) return std::unexpected(listed.error());
  // An unset list falls through to the same failure as an unknown name.
  if (listed->has_value()) {
    for (const api::Team& team : **listed) {
      if (text::equalFold(team.Name, name)) return team.ID;
    }
  }
  return fail(ErrorKind::Lookup, "team not found");
}

Result<std::vector<api::Environment>> listEnvironments(api::Client& client,
                                                       std::string_view workspaceID) {
  auto listed = client.ListEnvironments(workspaceID);
  if (!listed) return std::unexpected(listed.error());
  if (!listed->has_value()) return std::vector<api::Environment>{};
  return std::move(**listed);
}

Result<api::Environment> resolveEnvironment(api::Client& client, std::string_view workspaceID,
                                            std::string_view name) {
  auto envs = listEnvironments(client, workspaceID);
  if (!envs) return std::unexpected(envs.error());
  for (api::Environment& env : *envs) {
    // Moving out of the list is fine because envs is local and dropped on return.
    if (text::equalFold(env.Name, name) || env.ID == name) return std::move(env);
  }
  return fail(ErrorKind::Lookup, "environment not found");
}

Result<std::vector<api::Request>> listRequests(api::Client& client, std::string_view workspaceID) {
  auto listed = client.ListRequests(workspaceID);
  if (!listed) return std::unexpected(listed.error());
  if (!listed->has_value()) return std::vector<api::Request>{};
  return std::move(**listed);
}

}  // namespace kelvast::commands
