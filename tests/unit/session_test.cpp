/*
 * Checks which token a command's client ends up with. Each row sets or clears KELVAST_TOKEN,
 * builds a new configuration and Context, and calls requireClient() before looking at client(). A
 * variable with visible text wins and is trimmed, a blank one gives way to the stored token, and
 * with neither the call fails with the login message.
 */
#include "commands/session.h"

#include <gtest/gtest.h>

#include "api/transport.h"
#include "commands/context.h"
#include "commands/sink.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "process_env.h"

namespace kelvast::commands {
namespace {

// KELVAST_TOKEN is part of the rule; the test sets it and restores what the caller had.
class TokenVariable {
 public:
  TokenVariable() {
    // Copied at once, because the pointer from getenv may not outlive a later change of the
    // environment.
    if (const char* v = std::getenv("KELVAST_TOKEN")) saved_ = v;
  }
  ~TokenVariable() {
    if (saved_) {
      testutil::setEnvironment("KELVAST_TOKEN", *saved_);
    } else {
      testutil::setEnvironment("KELVAST_TOKEN", std::nullopt);
    }
  }
  void set(const char* value) {
    if (value) {
      testutil::setEnvironment("KELVAST_TOKEN", std::string(value));
    } else {
      testutil::setEnvironment("KELVAST_TOKEN", std::nullopt);
    }
  }

 private:
  // Empty means the variable was unset, which the destructor restores by removing it.
  std::optional<std::string> saved_;
};

TEST(Session, RequireClientTakesTheEnvironmentsTokenElseTheStoredOne) {
  struct Case {
    const char* variable;  // nullptr: unset
    const char* stored;
    const char* wantToken;  // nullptr: "run `kelvast login` first"
  } cases[] = {
      {nullptr, "", nullptr},
      {"  ", "", nullptr},
      {nullptr, " spaced ", " spaced "},  // the stored token is neither trimmed nor validated
      {" env ", "stored", "env"},
      {"\t", "stored", "stored"},
  };
  // Lives outside the loop, so its destructor also runs when an ASSERT leaves the test early.
  TokenVariable variable;
  StringSink out;
  const Io io{out, nullptr, api::httpTransport()};
  for (const auto& c : cases) {
    variable.set(c.variable);
    store::Config cfg;
    cfg.APIBase = "https://h/";
    cfg.Token = c.stored;
    Context ctx(cfg, io);
    auto made = ctx.requireClient();
    if (c.wantToken == nullptr) {
      ASSERT_FALSE(made) << c.stored;
      EXPECT_EQ(made.error().message, "run `kelvast login` first");
    } else {
      ASSERT_TRUE(made) << c.stored;
      EXPECT_EQ(ctx.client().Token(), c.wantToken);
      EXPECT_EQ(ctx.client().BaseURL(), "https://h");
    }
  }
}

}  // namespace
}  // namespace kelvast::commands
