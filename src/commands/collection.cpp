#include "commands/commands.h"

namespace kelvast::commands {

Status handleCollection(store::Config cfg, Args args) {
  (void)cfg;
  if (args.empty()) return fail("collection command required");
  return fail("collection commands are not available yet");
}

}  // namespace kelvast::commands
