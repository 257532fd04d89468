#include "commands/session.h"

#include "os/files.h"
#include "text/unicode.h"

namespace kelvast::commands {

std::string sessionToken(const store::Config& cfg) {
  // CI jobs authenticate through the environment, with no token on disk. Only the client gets
  // it, never cfg, so a command that saves the configuration keeps the stored token.
  if (auto fromEnvironment = os::environmentValue("KELVAST_TOKEN")) {
    std::string_view token = text::trim(*fromEnvironment);
    if (!token.empty()) return std::string(token);
  }
  return cfg.Token;
}

}  // namespace kelvast::commands
