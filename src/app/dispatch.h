// Dispatch on the group word: help texts, version, cleanup, and the group handlers.
#pragma once

#include <span>
#include <string>

#include "error.h"
#include "store/config.h"

namespace kelvast::app {

// True when any argument is exactly "--help" or "-h"; option values count too.
bool wantsHelp(std::span<const std::string> args);

// What main should do once dispatch returns.
enum class Outcome { Done, UnknownCommand };

// Runs the command named by args (the arguments without the program name) with the loaded
// configuration. A handler's failure comes back as the error.
Result<Outcome> dispatch(std::span<const std::string> args, const store::Config& cfg);

}  // namespace kelvast::app
