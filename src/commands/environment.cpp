#include "commands/commands.h"

namespace kelvast::commands {

Status handleEnvironment(store::Config cfg, Args args) {
  (void)cfg;
  if (args.empty()) return fail("environment command required");
  return fail("environment commands are not available yet");
}

}  // namespace kelvast::commands
