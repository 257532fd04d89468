// kelvast login: store a token, either a personal access token checked with the service or the
// token the service hands out for a user name and password.
#include "api/client.h"
#include "cli/flags.h"
#include "commands/commands.h"
#include "console.h"

namespace kelvast::commands {

Status handleLogin(store::Config cfg, Args args) {
  cli::Flags flags = cli::parseFlags(args);
  std::string token = cli::trimmedFlag(flags, "token");
  std::string user = cli::trimmedFlag(flags, "user");
  std::string password = cli::trimmedFlag(flags, "password");
  if (token.empty() && (user.empty() || password.empty())) {
    return fail("provide --token or --user and --password");
  }

  api::Client client = api::Client::NewClient(cfg.APIBase, token);
  if (!token.empty()) {
    // The answer only proves the token works; nothing of it is kept.
    if (auto r = client.TokenLogin(); !r) return std::unexpected(r.error());
    cfg.Token = token;
    if (auto r = store::Save(cfg); !r) return r;
    console::out("Token saved.\n");
    return {};
  }

  auto auth = client.Login(user, password);
  if (!auth) return std::unexpected(auth.error());
  cfg.Token = auth->Token;
  if (auto r = store::Save(cfg); !r) return r;
  console::out("Login successful.\n");
  return {};
}

}  // namespace kelvast::commands
