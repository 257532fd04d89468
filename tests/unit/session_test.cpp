#include "commands/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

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
      setenv("KELVAST_TOKEN", saved_->c_str(), 1);
    } else {
      unsetenv("KELVAST_TOKEN");
    }
  }
  void set(const char* value) {
    if (value) {
      setenv("KELVAST_TOKEN", value, 1);
    } else {
      unsetenv("KELVAST_TOKEN");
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
