#include "commands/run_request.h"

namespace kelvast::commands {

Status runRequest(api::Client& client, const cli::Flags& flags, const std::string& workspaceID,
                  const store::Config& cfg) {
  (void)client;
  (void)flags;
  (void)workspaceID;
  (void)cfg;
  return fail("run-request is not available yet");
}

}  // namespace kelvast::commands
