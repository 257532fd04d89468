// kelvast workspace: list, create, delete and rename workspaces, and keep the default workspace
// that the workspace-scoped commands fall back on.
#include "commands/workspace.h"

#include "commands/commands.h"
#include "commands/json_list.h"
#include "commands/lookup.h"

namespace kelvast::commands {

Status setDefaultWorkspace(Context& ctx) {
  // Trimming makes a blank --use count as not given: with --unset-default it clears the default,
  // and alone it ends at the error at the bottom.
  std::string use = ctx.options.trimmed("--use");
  bool unset = ctx.options.present("--unset-default");
  if (!use.empty() && unset) return fail("use --use or --unset-default, not both");
  if (!use.empty()) {
    // Resolved before the configuration is touched, so an unknown name leaves the stored default
    // as it was.
    auto id = resolveWorkspaceID(ctx.client(), ctx.config.LastWorkspaceID, use);
    if (!id) return std::unexpected(id.error());
    ctx.config.LastWorkspaceID = *id;
    if (auto r = store::Save(ctx.config); !r) return r;
    // Echoes what the user typed; the identifier means nothing to them.
    ctx.out().line("Default workspace set to " + use + ".");
    return {};
  }
  if (unset) {
    // An empty identifier stands for no default; workspaceTableRows then marks no row.
    ctx.config.LastWorkspaceID.clear();
    if (auto r = store::Save(ctx.config); !r) return r;
    ctx.out().line("Default workspace cleared.");
    return {};
  }
  return fail("unknown workspace option");
}

Status listWorkspaces(Context& ctx) {
  auto listed = ctx.client().ListWorkspaces();
  if (!listed) return std::unexpected(listed.error());
  // An answer without a list is shown as an empty list, not as an error.
  const std::vector<api::Workspace> workspaces = listed->value_or(std::vector<api::Workspace>{});
  if (ctx.options.present("--json")) {
    ctx.out().write(workspacesJSON(workspaces, ctx.config.LastWorkspaceID));
  } else {
    printWorkspaceTable(ctx.out(), workspaces, ctx.config.LastWorkspaceID);
  }
  return {};
}

Status createWorkspace(Context& ctx) {
  std::string name = ctx.options.trimmed("--name");
  if (name.empty()) return fail("workspace name is required");
  auto created = ctx.client().CreateWorkspace(name);
  if (!created) return std::unexpected(created.error());
  // The new workspace replaces any earlier default, without an option asking for it. The change is
  // made in memory first, so it holds there even when the save fails.
  ctx.config.LastWorkspaceID = created->ID;
  auto saved = store::Save(ctx.config);
  // The workspace exists whatever happens to the file; say so before reporting that it could
  // not be made the default.
  ctx.out().line("Workspace created.");
  // A failed save fails the command although the workspace was created, so repeating the command
  // would ask the service for another one.
  return saved;
}

Status deleteWorkspace(Context& ctx) {
  std::string name = ctx.options.trimmed("--name");
  if (name.empty()) return fail("workspace name is required");
  // The service deletes by identifier, so the name is resolved first and a failed lookup ends the
  // command before anything is deleted.
  auto id = resolveWorkspaceID(ctx.client(), ctx.config.LastWorkspaceID, name);
  if (!id) return std::unexpected(id.error());
  // A default that named this workspace stays: selection passes over a stale default anyway.
  if (auto r = ctx.client().DeleteWorkspace(*id); !r) return r;
  ctx.out().line("Workspace deleted.");
  return {};
}

Status renameWorkspace(Context& ctx) {
  std::string name = ctx.options.trimmed("--name");
  std::string newName = ctx.options.trimmed("--new-name");
  // Both names are checked before the lookup, so a missing one costs no request.
  if (name.empty() || newName.empty()) {
    return fail("workspace name and --new-name are required");
  }
  auto id = resolveWorkspaceID(ctx.client(), ctx.config.LastWorkspaceID, name);
  if (!id) return std::unexpected(id.error());
  // The default is stored by identifier, not by name, so a rename needs no change to the
  // configuration.
  if (auto r = ctx.client().RenameWorkspace(*id, newName); !r) return std::unexpected(r.error());
  ctx.out().line("Workspace renamed.");
  return {};
}

std::vector<std::vector<std::string>> workspaceTableRows(
    const std::vector<api::Workspace>& workspaces, std::string_view defaultID) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(workspaces.size());
  for (const api::Workspace& ws : workspaces) {
    // Without the empty check, a workspace with an empty identifier would be marked when no
    // default is set. With defaultID "w2", the rows for "w1" and "w2" end in "" and "default".
    bool isDefault = !defaultID.empty() && ws.ID == defaultID;
    rows.push_back({ws.Name, ws.ID, isDefault ? "default" : ""});
  }
  return rows;
}

void printWorkspaceTable(Sink& out, const std::vector<api::Workspace>& workspaces,
                         std::string_view defaultID) {
  // The headings must stay in step with the three cells that workspaceTableRows puts in each row.
  out.table({"Workspace", "ID", "Default"}, workspaceTableRows(workspaces, defaultID));
}

}  // namespace kelvast::commands
