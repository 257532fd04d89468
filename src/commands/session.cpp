#include "commands/session.h"

#include <utility>

#include "cli/outside_text.h"
#include "console.h"
#include "os/files.h"
#include "text/unicode.h"

namespace kelvast::commands {

api::Client serviceClient(const store::Config& cfg, std::string token) {
  return api::Client::NewClient(cfg.APIBase, std::move(token));
}

void showNotFound(const Error& error) {
  // On standard output before the error itself, without a line break of its own.
  if (error.showNotFound)
    console::out("Resource not found (404) (" + cli::forOut(error.address) + ")");
}

std::string sessionToken(const store::Config& cfg) {
  // CI jobs authenticate through the environment, with no token on disk. Only the client gets
  // it, never cfg, so a command that saves the configuration keeps the stored token.
  if (auto fromEnvironment = os::environmentValue("KELVAST_TOKEN")) {
    std::string_view token = text::trim(*fromEnvironment);
    if (!token.empty()) return std::string(token);
  }
  return cfg.Token;
}

Result<api::Client> requireClient(const store::Config& cfg) {
  std::string token = sessionToken(cfg);
  if (token.empty()) return fail("run `kelvast login` first");
  return serviceClient(cfg, std::move(token));
}

}  // namespace kelvast::commands
