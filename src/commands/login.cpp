// kelvast login: store a token, either a personal access token checked with the service or the
// token the service hands out for a user name and password. Either credential can come from
// standard input instead of the command line, where process listings and shell history keep it.
#include <cstdio>
#include <span>

#include "commands/commands.h"
#include "report/secret_values.h"
#include "text/unicode.h"

namespace kelvast::commands {
namespace {

// A token or password is short; anything longer is a mistake, such as the wrong file piped in.
constexpr size_t kMaxStdinCredential = size_t{64} * 1024;

// The whole of standard input, trimmed; what names the credential in the messages.
Result<std::string> readCredential(std::FILE* in, std::string_view what) {
  std::string data(kMaxStdinCredential + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    size_t n = std::fread(data.data() + got, 1, data.size() - got, in);
    if (n == 0) break;
    got += n;
  }
  if (std::ferror(in)) return fail("cannot read the " + std::string(what) + " from standard input");
  if (got > kMaxStdinCredential) {
    return fail(std::string(what) + " on standard input is longer than 64 KB");
  }
  data.resize(got);
  std::string_view trimmed = text::trim(data);
  if (trimmed.empty()) return fail("no " + std::string(what) + " on standard input");
  return std::string(trimmed);
}

// A service may quote the credential it refuses, and the message ends up on a terminal or in a
// CI log.
std::unexpected<Error> withoutCredential(Error error, const std::string& credential) {
  error.message = report::SecretValues(std::span(&credential, 1)).mask(error.message);
  return std::unexpected(std::move(error));
}

}  // namespace

Status handleLogin(Context& ctx) {
  const bool tokenFromStdin = ctx.options.present("--with-token");
  const bool passwordFromStdin = ctx.options.present("--password-stdin");
  std::string token = ctx.options.trimmed("--token");
  std::string user = ctx.options.trimmed("--user");
  std::string password = ctx.options.trimmed("--password");
  if (tokenFromStdin && !token.empty()) return fail("use either --token or --with-token");
  if (passwordFromStdin && !password.empty()) {
    return fail("use either --password or --password-stdin");
  }

  // Standard input is read only when its credential is the one used: a token wins over a user
  // and password, as on the command line.
  if (tokenFromStdin) {
    auto read = readCredential(ctx.io.in, "token");
    if (!read) return std::unexpected(read.error());
    token = std::move(*read);
  } else if (passwordFromStdin && token.empty() && !user.empty()) {
    auto read = readCredential(ctx.io.in, "password");
    if (!read) return std::unexpected(read.error());
    password = std::move(*read);
  }
  if (token.empty() && (user.empty() || password.empty())) {
    return fail("provide --token or --user and --password");
  }

  api::Client client = ctx.connect(token);
  if (!token.empty()) {
    // The answer only proves the token works; nothing of it is kept.
    if (auto r = client.TokenLogin(); !r) return withoutCredential(std::move(r.error()), token);
    ctx.config.Token = token;
    if (auto r = store::Save(ctx.config); !r) return r;
    ctx.out().line("Token saved.");
    return {};
  }

  auto auth = client.Login(user, password);
  if (!auth) return withoutCredential(std::move(auth.error()), password);
  ctx.config.Token = auth->Token;
  if (auto r = store::Save(ctx.config); !r) return r;
  ctx.out().line("Login successful.");
  return {};
}

}  // namespace kelvast::commands
