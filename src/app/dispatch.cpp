#include "app/dispatch.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/command_table.h"
#include "app/completion.h"
#include "app/help.h"
#include "cli/outside_text.h"
#include "commands/lookup.h"
#include "console.h"
#include "version.h"

namespace kelvast::app {
namespace {

using commands::Args;
using commands::Context;

constexpr std::string_view kJSONOption = "--json";

// A mistyped option is ignored as it always was, but said so first: a typo in --env would
// otherwise run against the default environment without a word.
void warnUnknown(const cli::Options& options) {
  for (const std::string& line : options.unknown()) {
    console::err(cli::forErr("warning: " + line) + "\n");
  }
}

// A group whose subcommand word picks the handler. Each step can fail, and they run in this
// order: the subcommand word given, a logged-in user, the workspace, the word known.
Status runSubcommand(const Group& group, Args args, Context& ctx) {
  if (args.empty()) return fail(std::string(group.word) + " command required");
  if (auto r = ctx.requireClient(); !r) return r;

  const bool ownForm = group.handler && args.front().starts_with('-');
  const Subcommand* sub = ownForm ? nullptr : findSubcommand(group, args.front());
  ctx.args = ownForm ? args : args.subspan(1);
  std::span<const Option> workspace;
  if (group.workspace) workspace = std::span<const Option>(group.workspace, 1);
  // The refused options are known too, so that their values are not taken for operands; only a
  // subcommand that has some pays for the joined list.
  std::vector<Option> joined;
  std::span<const Option> alsoKnown = workspace;
  if (sub && !sub->refused.empty()) {
    joined.assign(workspace.begin(), workspace.end());
    joined.insert(joined.end(), sub->refused.begin(), sub->refused.end());
    alsoKnown = joined;
  }
  ctx.options = cli::scanOptions(ctx.args,
                                 ownForm ? group.options
                                 : sub   ? sub->options
                                         : std::span<const Option>{},
                                 alsoKnown);
  // A misspelt subcommand fails anyway, and its options were never declared.
  if (ownForm || sub) warnUnknown(ctx.options);
  if (sub && !sub->refused.empty()) {
    cli::Options refused = cli::scanOptions(ctx.args, sub->refused, sub->options);
    for (const Option& option : sub->refused) {
      if (!refused.trimmed(option.name).empty()) {
        return fail(std::string(option.name) + " " + std::string(option.help));
      }
    }
  }
  if (group.workspace) {
    // Scanned on its own: the group's own form and a misspelt subcommand need it too.
    std::string name = cli::scanOptions(ctx.args, workspace).trimmed(group.workspace->name);
    auto found = commands::resolveWorkspace(ctx.client(), ctx.config.LastWorkspaceID, name);
    if (!found) return std::unexpected(found.error());
    ctx.workspaceID = std::move(found->ID);
    ctx.workspaceName = std::move(found->Name);
  }
  if (ownForm) return group.handler(ctx);
  if (!sub) {
    return fail("unknown " + std::string(group.word) + " command: " + args.front());
  }
  return sub->handler(ctx);
}

}  // namespace

bool wantsHelp(std::span<const std::string> args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

bool wantsJSON(std::span<const std::string> args) {
  if (args.size() < 2) return false;
  const Group* group = findGroup(args[0]);
  if (!group || group->dispatch != Dispatch::Subcommand) return false;
  const Subcommand* sub = findSubcommand(*group, args[1]);
  if (!sub) return false;
  const bool declared =
      std::ranges::any_of(sub->options, [](const Option& o) { return o.name == kJSONOption; });
  return declared && cli::scanOptions(args.subspan(2), sub->options).present(kJSONOption);
}

Result<Outcome> dispatch(std::span<const std::string> args, const store::Config& cfg,
                         const commands::Io& io) {
  const Group* group = nullptr;
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    group = findGroup("help");
  } else {
    group = findGroup(args[0]);
  }
  if (!group) {
    console::err("Unknown command: " + args[0] + "\n\n");
    io.out.write(mainHelpText());
    return Outcome::UnknownCommand;
  }
  Args rest = args.empty() ? args : args.subspan(1);
  if (group->helpText && wantsHelp(rest)) {
    io.out.write(group->helpText());
    return Outcome::Done;
  }

  Context ctx(cfg, io);
  Status done;
  if (group->dispatch == Dispatch::Subcommand) {
    done = runSubcommand(*group, rest, ctx);
  } else {
    ctx.args = rest;
    ctx.options = cli::scanOptions(rest, group->options);
    warnUnknown(ctx.options);
    done = group->handler(ctx);
  }
  if (!done) {
    if (wantsJSON(args)) {
      // Standard output holds the JSON document or nothing.
      commands::StringSink notFound;
      commands::showNotFound(notFound, done.error());
      if (!notFound.text().empty()) console::err(cli::forErr(notFound.text()));
    } else {
      commands::showNotFound(io.out, done.error());
    }
    return failWith(std::move(done.error()));
  }
  if (ctx.noAnswer) return Outcome::NoAnswer;
  return ctx.checksFailed ? Outcome::ChecksFailed : Outcome::Done;
}

Status showHelp(Context& ctx) {
  ctx.out().write(mainHelpText());
  return {};
}

Status showVersion(Context& ctx) {
  ctx.out().line(kVersion);
  return {};
}

Status cleanUp(Context& ctx) {
  // Asking what the command does must not cost the login: the main help describes it.
  if (!ctx.args.empty() &&
      (ctx.args.front() == "-h" || ctx.args.front() == "--help" || ctx.args.front() == "help")) {
    ctx.out().write(mainHelpText());
    return {};
  }
  // A failed removal is reported: saying nothing would pass a failure off as success.
  if (auto r = store::Cleanup(); !r) return r;
  ctx.out().line("Info: All Data Cleaned, Please Login Again.");
  return {};
}

Status printCompletion(Context& ctx) {
  constexpr std::string_view kChoices = "bash, zsh, fish or powershell";
  if (ctx.args.empty()) return fail("completion: name a shell: " + std::string(kChoices));
  if (ctx.args.size() > 1) return fail("completion: one shell only: " + std::string(kChoices));
  auto script = completionScript(ctx.args[0]);
  if (!script) {
    return fail("completion: unknown shell: " + ctx.args[0] + " (use " + std::string(kChoices) +
                ")");
  }
  ctx.out().write(*script);
  return {};
}

}  // namespace kelvast::app
