// kelvast team: list, create, delete, rename, invite and join teams. Teams are named on the
// command line and looked up by name; nothing of them is stored locally.
#include "commands/team.h"

#include "cli/flags.h"
#include "cli/table.h"
#include "commands/commands.h"
#include "commands/session.h"
#include "console.h"
#include "text/unicode.h"

namespace kelvast::commands {
namespace {

Status listTeams(api::Client& client) {
  // The token check tells whose teams these are; without it there is no list to show.
  auto auth = client.TokenLogin();
  if (!auth) return std::unexpected(auth.error());
  auto teams = client.ListTeams();
  if (!teams) return std::unexpected(teams.error());
  printTeamTable(teams->value_or(std::vector<api::Team>{}), auth->User.ID);
  return {};
}

Status createTeam(api::Client& client, const cli::Flags& flags) {
  std::string name = cli::trimmedFlag(flags, "name");
  if (name.empty()) return fail("team name is required");
  if (auto r = client.CreateTeam(name); !r) return std::unexpected(r.error());
  console::out("Team created.\n");
  return {};
}

Status deleteTeam(api::Client& client, const cli::Flags& flags) {
  std::string name = cli::trimmedFlag(flags, "name");
  if (name.empty()) return fail("team name is required");
  auto id = resolveTeamID(client, name);
  if (!id) return std::unexpected(id.error());
  if (auto r = client.DeleteTeam(*id); !r) return r;
  console::out("Team deleted.\n");
  return {};
}

Status renameTeam(api::Client& client, const cli::Flags& flags) {
  std::string name = cli::trimmedFlag(flags, "name");
  std::string newName = cli::trimmedFlag(flags, "new-name");
  if (newName.empty()) newName = cli::trimmedFlag(flags, "newname");
  if (name.empty() || newName.empty()) return fail("team name and --new-name are required");
  auto id = resolveTeamID(client, name);
  if (!id) return std::unexpected(id.error());
  if (auto r = client.RenameTeam(*id, newName); !r) return std::unexpected(r.error());
  console::out("Team renamed.\n");
  return {};
}

Status inviteMembers(api::Client& client, const cli::Flags& flags, Args rest) {
  std::string name = cli::trimmedFlag(flags, "name");
  if (name.empty()) return fail("team name is required");
  std::vector<std::string> emails = cli::parseTrailingList(rest);
  if (emails.empty()) return fail("provide a comma-separated email list");
  auto id = resolveTeamID(client, name);
  if (!id) return std::unexpected(id.error());
  // Invitations already sent stay sent when a later one fails; the service has no batch call.
  for (const std::string& email : emails) {
    if (auto r = client.InviteMember(*id, email); !r) return r;
  }
  console::out("Invites sent.\n");
  return {};
}

Status joinTeam(api::Client& client, const cli::Flags& flags) {
  std::string team = cli::trimmedFlag(flags, "team");
  std::string joinKey = cli::trimmedFlag(flags, "token");
  if (team.empty() || joinKey.empty()) return fail("join requires --team and --token");
  // The service matches the name itself: a team one has not joined yet is not in our list.
  if (auto r = client.JoinTeam(team, joinKey); !r) return r;
  console::out("Joined team.\n");
  return {};
}

}  // namespace

// Every handler has the signature of the command table; others change and save their copy.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Status handleTeam(store::Config cfg, Args args) {
  if (args.empty()) return fail("team command required");
  auto client = requireClient(cfg);
  if (!client) return std::unexpected(client.error());

  const std::string& sub = args.front();
  Args rest = args.subspan(1);
  cli::Flags flags = cli::parseFlags(rest);
  if (sub == "list") return listTeams(*client);
  if (sub == "create") return createTeam(*client, flags);
  if (sub == "delete") return deleteTeam(*client, flags);
  if (sub == "rename") return renameTeam(*client, flags);
  if (sub == "invite") return inviteMembers(*client, flags, rest);
  if (sub == "join") return joinTeam(*client, flags);
  return fail("unknown team command: " + sub);
}

Result<std::string> resolveTeamID(api::Client& client, std::string_view name) {
  auto listed = client.ListTeams();
  if (!listed) return std::unexpected(listed.error());
  if (listed->has_value()) {
    for (const api::Team& team : **listed) {
      if (text::equalFold(team.Name, name)) return team.ID;
    }
  }
  return fail(ErrorKind::Lookup, "team not found");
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

void printTeamTable(const std::vector<api::Team>& teams, std::string_view userID) {
  cli::renderTable({"Team Name", "Your status"}, teamTableRows(teams, userID));
}

}  // namespace kelvast::commands
