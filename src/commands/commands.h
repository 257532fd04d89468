// The command group handlers. Each takes its own copy of the loaded configuration and the
// arguments after the group word, prints its results, and returns its failure to main.
#pragma once

#include <span>
#include <string>

#include "error.h"
#include "store/config.h"

namespace kelvast::commands {

using Args = std::span<const std::string>;

Status handleLogin(store::Config cfg, Args args);
Status handleTeam(store::Config cfg, Args args);
Status handleWorkspace(store::Config cfg, Args args);
Status handleCollection(store::Config cfg, Args args);
Status handleEnvironment(store::Config cfg, Args args);

}  // namespace kelvast::commands
