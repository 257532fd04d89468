#include "commands/commands.h"

namespace kelvast::commands {

Status handleTeam(store::Config cfg, Args args) {
  (void)cfg;
  if (args.empty()) return fail("team command required");
  return fail("team commands are not available yet");
}

}  // namespace kelvast::commands
