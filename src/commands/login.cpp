#include "commands/commands.h"

namespace kelvast::commands {

Status handleLogin(store::Config cfg, Args args) {
  (void)cfg;
  if (args.empty()) return fail("provide --token or --user and --password");
  return fail("login is not available yet");
}

}  // namespace kelvast::commands
