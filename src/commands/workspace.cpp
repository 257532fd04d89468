#include "commands/workspace.h"

#include "commands/commands.h"
#include "text/unicode.h"

namespace kelvast::commands {

Status handleWorkspace(store::Config cfg, Args args) {
  (void)cfg;
  if (args.empty()) return fail("workspace command required");
  return fail("workspace commands are not available yet");
}

Result<std::string> resolveWorkspaceID(api::Client& client, const store::Config& cfg,
                                       std::string_view name) {
  auto listed = client.ListWorkspaces();
  if (!listed) return std::unexpected(listed.error());
  const std::vector<api::Workspace> none;
  const std::vector<api::Workspace>& workspaces = listed->has_value() ? **listed : none;

  if (!name.empty()) {
    // Identifier and name are tried on each workspace before the next, so the earlier one wins.
    for (const api::Workspace& ws : workspaces) {
      if (ws.ID == name || text::equalFold(ws.Name, name)) return ws.ID;
    }
    return fail("workspace not found");
  }
  if (!cfg.LastWorkspaceID.empty()) {
    for (const api::Workspace& ws : workspaces) {
      if (ws.ID == cfg.LastWorkspaceID) return ws.ID;
    }
    // A stale default is passed over without a word.
  }
  if (workspaces.empty()) return fail("no workspaces available");
  return workspaces.front().ID;
}

}  // namespace kelvast::commands
