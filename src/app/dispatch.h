// Dispatch on the group word through the command table: help texts, version, cleanup,
// completion scripts and the group handlers.
#pragma once

#include <span>
#include <string>

#include "commands/context.h"
#include "error.h"
#include "store/config.h"

namespace kelvast::app {

// True when any argument is exactly "--help" or "-h"; option values count too.
bool wantsHelp(std::span<const std::string> args);

// True when args name a subcommand that declares --json and give it: its standard output is then
// one JSON document, and the lines around the command's own output go to standard error.
bool wantsJSON(std::span<const std::string> args);

// What main should do once dispatch returns.
// ChecksFailed: the command did its work, and a check it was given did not pass.
// How a command that did not fail ended: ChecksFailed exits with 4, NoAnswer (a run in which some
// request got no answer) with 3.
enum class Outcome { Done, UnknownCommand, ChecksFailed, NoAnswer };

// Runs the command named by args (the arguments without the program name) with the loaded
// configuration, printing to io's sink and reaching the service through io's transport. A
// handler's failure comes back as the error.
Result<Outcome> dispatch(std::span<const std::string> args, const store::Config& cfg,
                         const commands::Io& io);

// The handlers of the groups that are not commands of the service.
Status showHelp(commands::Context& ctx);
Status showVersion(commands::Context& ctx);
Status cleanUp(commands::Context& ctx);
Status printCompletion(commands::Context& ctx);

}  // namespace kelvast::app
