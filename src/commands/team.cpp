// kelvast team: list, create, delete, rename, invite and join teams. Teams are named on the
// command line and looked up by name; nothing of them is stored locally.
#include "commands/team.h"

#include "commands/commands.h"
#include "commands/json_list.h"
#include "commands/lookup.h"

namespace kelvast::commands {

Status listTeams(Context& ctx) {
  // The token check tells whose teams these are; without it there is no list to show.
  auto auth = ctx.client().TokenLogin();
  if (!auth) return std::unexpected(auth.error());
  auto teams = ctx.client().ListTeams();
  if (!teams) return std::unexpected(teams.error());
  const std::vector<api::Team> listed = teams->value_or(std::vector<api::Team>{});
  if (ctx.options.present("--json")) {
    ctx.out().write(teamsJSON(listed, auth->User.ID));
  } else {
    printTeamTable(ctx.out(), listed, auth->User.ID);
  }
  return {};
}

Status createTeam(Context& ctx) {
  std::string name = ctx.options.trimmed("--name");
  if (name.empty()) return fail("team name is required");
  if (auto r = ctx.client().CreateTeam(name); !r) return std::unexpected(r.error());
  ctx.out().line("Team created.");
  return {};
}

Status deleteTeam(Context& ctx) {
  std::string name = ctx.options.trimmed("--name");
  if (name.empty()) return fail("team name is required");
  auto id = resolveTeamID(ctx.client(), name);
  if (!id) return std::unexpected(id.error());
  if (auto r = ctx.client().DeleteTeam(*id); !r) return r;
  ctx.out().line("Team deleted.");
  return {};
}

Status renameTeam(Context& ctx) {
  std::string name = ctx.options.trimmed("--name");
  std::string newName = ctx.options.trimmed("--new-name");
  if (name.empty() || newName.empty()) return fail("team name and --new-name are required");
  auto id = resolveTeamID(ctx.client(), name);
  if (!id) return std::unexpected(id.error());
  if (auto r = ctx.client().RenameTeam(*id, newName); !r) return std::unexpected(r.error());
  ctx.out().line("Team renamed.");
  return {};
}

Status inviteMembers(Context& ctx) {
  std::string name = ctx.options.trimmed("--name");
  if (name.empty()) return fail("team name is required");
  std::vector<std::string> emails = cli::splitList(ctx.options.operand());
  if (emails.empty()) return fail("provide a comma-separated email list");
  auto id = resolveTeamID(ctx.client(), name);
  if (!id) return std::unexpected(id.error());
  // Invitations already sent stay sent when a later one fails; the service has no batch call.
  for (const std::string& email : emails) {
    if (auto r = ctx.client().InviteMember(*id, email); !r) return r;
  }
  ctx.out().line("Invites sent.");
  return {};
}

Status joinTeam(Context& ctx) {
  std::string team = ctx.options.trimmed("--team");
  std::string joinKey = ctx.options.trimmed("--token");
  if (team.empty() || joinKey.empty()) return fail("join requires --team and --token");
  // The service matches the name itself: a team one has not joined yet is not in our list.
  if (auto r = ctx.client().JoinTeam(team, joinKey); !r) return r;
  ctx.out().line("Joined team.");
  return {};
}

std::vector<std::vector<std::string>> teamTableRows(const std::vector<api::Team>& teams,
                                                    std::string_view userID) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(teams.size());
  for (const api::Team& team : teams) {
    rows.push_back({team.Name, team.Owner == userID ? "owner" : "member"});
  }
  return rows;
}

void printTeamTable(Sink& out, const std::vector<api::Team>& teams, std::string_view userID) {
  out.table({"Team Name", "Your status"}, teamTableRows(teams, userID));
}

}  // namespace kelvast::commands
