#include "commands/commands.h"

namespace kelvast::commands {

Status handleWorkspace(store::Config cfg, Args args) {
  (void)cfg;
  if (args.empty()) return fail("workspace command required");
  return fail("workspace commands are not available yet");
}

}  // namespace kelvast::commands
