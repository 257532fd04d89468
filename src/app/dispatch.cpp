#include "app/dispatch.h"

#include <string_view>

#include "app/completion.h"
#include "app/help.h"
#include "commands/commands.h"
#include "commands/session.h"
#include "console.h"
#include "version.h"

namespace kelvast::app {
namespace {

using Handler = Status (*)(store::Config, commands::Args);

struct GroupHandler {
  std::string_view word;
  Handler handler;
  void (*printHelp)();
};

constexpr GroupHandler kGroups[] = {
    {"login", commands::handleLogin, printLoginUsage},
    {"team", commands::handleTeam, printTeamUsage},
    {"workspace", commands::handleWorkspace, printWorkspaceUsage},
    {"collection", commands::handleCollection, printCollectionUsage},
    {"environment", commands::handleEnvironment, printEnvironmentUsage},
};

Result<Outcome> printCompletion(std::span<const std::string> args) {
  if (wantsHelp(args)) {
    console::out(completionHelpText());
    return Outcome::Done;
  }
  constexpr std::string_view kChoices = "bash, zsh, fish or powershell";
  if (args.empty()) return fail("completion: name a shell: " + std::string(kChoices));
  if (args.size() > 1) return fail("completion: one shell only: " + std::string(kChoices));
  auto script = completionScript(args[0]);
  if (!script) {
    return fail("completion: unknown shell: " + args[0] + " (use " + std::string(kChoices) + ")");
  }
  console::out(*script);
  return Outcome::Done;
}

}  // namespace

bool wantsHelp(std::span<const std::string> args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

Result<Outcome> dispatch(std::span<const std::string> args, const store::Config& cfg) {
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    printUsage();
    return Outcome::Done;
  }
  const std::string& word = args[0];
  if (word == "version") {
    console::out(kVersion);
    console::out("\n");
    return Outcome::Done;
  }
  if (word == "cleanup") {
    // A failed removal is reported: saying nothing would pass a failure off as success.
    if (auto r = store::Cleanup(); !r) return std::unexpected(r.error());
    console::out("Info: All Data Cleaned, Please Login Again.\n");
    return Outcome::Done;
  }
  if (word == "completion") return printCompletion(args.subspan(1));
  for (const GroupHandler& g : kGroups) {
    if (word != g.word) continue;
    std::span<const std::string> rest = args.subspan(1);
    if (wantsHelp(rest)) {
      g.printHelp();
      return Outcome::Done;
    }
    if (auto r = g.handler(cfg, rest); !r) {
      commands::showNotFound(r.error());
      return failWith(std::move(r.error()));
    }
    return Outcome::Done;
  }
  console::err("Unknown command: " + word + "\n\n");
  printUsage();
  return Outcome::UnknownCommand;
}

}  // namespace kelvast::app
