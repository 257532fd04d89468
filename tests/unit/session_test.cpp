#include "commands/session.h"

#include <gtest/gtest.h>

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
  TokenVariable variable;
  for (const auto& c : cases) {
    variable.set(c.variable);
    store::Config cfg;
    cfg.APIBase = "https://h/";
    cfg.Token = c.stored;
    auto client = requireClient(cfg);
    if (c.wantToken == nullptr) {
      ASSERT_FALSE(client) << c.stored;
      EXPECT_EQ(client.error().message, "run `kelvast login` first");
    } else {
      ASSERT_TRUE(client) << c.stored;
      EXPECT_EQ(client->Token(), c.wantToken);
      EXPECT_EQ(client->BaseURL(), "https://h");
    }
  }
}

}  // namespace
}  // namespace kelvast::commands
