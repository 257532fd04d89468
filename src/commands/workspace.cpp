// kelvast workspace: list, create, delete and rename workspaces, and keep the default workspace
// that the workspace-scoped commands fall back on.
#include "commands/workspace.h"

#include "cli/flags.h"
#include "cli/table.h"
#include "commands/commands.h"
#include "commands/session.h"
#include "console.h"
#include "text/unicode.h"

namespace kelvast::commands {
namespace {

// The leading-option form: set or clear the default workspace.
Status setDefault(api::Client& client, store::Config& cfg, const cli::Flags& flags) {
  std::string use = cli::trimmedFlag(flags, "use");
  bool unset = cli::flagPresent(flags, "unset-default");
  if (!use.empty() && unset) return fail("use --use or --unset-default, not both");
  if (!use.empty()) {
    auto id = resolveWorkspaceID(client, cfg, use);
    if (!id) return std::unexpected(id.error());
    cfg.LastWorkspaceID = *id;
    if (auto r = store::Save(cfg); !r) return r;
    // Echoes what the user typed; the identifier means nothing to them.
    console::out("Default workspace set to " + use + ".\n");
    return {};
  }
  if (unset) {
    cfg.LastWorkspaceID.clear();
    if (auto r = store::Save(cfg); !r) return r;
    console::out("Default workspace cleared.\n");
    return {};
  }
  return fail("unknown workspace option");
}

Status listWorkspaces(api::Client& client, const store::Config& cfg) {
  auto listed = client.ListWorkspaces();
  if (!listed) return std::unexpected(listed.error());
  printWorkspaceTable(listed->value_or(std::vector<api::Workspace>{}), cfg.LastWorkspaceID);
  return {};
}

Status createWorkspace(api::Client& client, store::Config& cfg, const cli::Flags& flags) {
  std::string name = cli::trimmedFlag(flags, "name");
  if (name.empty()) return fail("workspace name is required");
  auto created = client.CreateWorkspace(name);
  if (!created) return std::unexpected(created.error());
  cfg.LastWorkspaceID = created->ID;
  auto saved = store::Save(cfg);
  // The workspace exists whatever happens to the file; say so before reporting that it could
  // not be made the default.
  console::out("Workspace created.\n");
  return saved;
}

Status deleteWorkspace(api::Client& client, const store::Config& cfg, const cli::Flags& flags) {
  std::string name = cli::trimmedFlag(flags, "name");
  if (name.empty()) return fail("workspace name is required");
  auto id = resolveWorkspaceID(client, cfg, name);
  if (!id) return std::unexpected(id.error());
  // A default that named this workspace stays: selection passes over a stale default anyway.
  if (auto r = client.DeleteWorkspace(*id); !r) return r;
  console::out("Workspace deleted.\n");
  return {};
}

Status renameWorkspace(api::Client& client, const store::Config& cfg, const cli::Flags& flags) {
  std::string name = cli::trimmedFlag(flags, "name");
  std::string newName = cli::trimmedFlag(flags, "new-name");
  if (newName.empty()) newName = cli::trimmedFlag(flags, "newname");
  if (name.empty() || newName.empty()) {
    return fail("workspace name and --new-name are required");
  }
  auto id = resolveWorkspaceID(client, cfg, name);
  if (!id) return std::unexpected(id.error());
  if (auto r = client.RenameWorkspace(*id, newName); !r) return std::unexpected(r.error());
  console::out("Workspace renamed.\n");
  return {};
}

}  // namespace

Status handleWorkspace(store::Config cfg, Args args) {
  if (args.empty()) return fail("workspace command required");
  auto client = requireClient(cfg);
  if (!client) return std::unexpected(client.error());

  if (args.front().starts_with('-')) return setDefault(*client, cfg, cli::parseFlags(args));

  const std::string& sub = args.front();
  cli::Flags flags = cli::parseFlags(args.subspan(1));
  if (sub == "list") return listWorkspaces(*client, cfg);
  if (sub == "create") return createWorkspace(*client, cfg, flags);
  if (sub == "delete") return deleteWorkspace(*client, cfg, flags);
  if (sub == "rename") return renameWorkspace(*client, cfg, flags);
  return fail("unknown workspace command: " + sub);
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
    return fail(ErrorKind::Lookup, "workspace not found");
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

std::vector<std::vector<std::string>> workspaceTableRows(
    const std::vector<api::Workspace>& workspaces, std::string_view defaultID) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(workspaces.size());
  for (const api::Workspace& ws : workspaces) {
    bool isDefault = !defaultID.empty() && ws.ID == defaultID;
    rows.push_back({ws.Name, ws.ID, isDefault ? "default" : ""});
  }
  return rows;
}

void printWorkspaceTable(const std::vector<api::Workspace>& workspaces,
                         std::string_view defaultID) {
  cli::renderTable({"Workspace", "ID", "Default"}, workspaceTableRows(workspaces, defaultID));
}

}  // namespace kelvast::commands
