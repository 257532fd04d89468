#include "commands/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "json/codec.h"

namespace kelvast::commands {
namespace {

api::EnvironmentVariable var(std::string key, std::string value, std::string type = "text",
                             bool secret = false, bool revealed = false) {
  return {std::move(key), std::move(value), std::move(type), secret, revealed};
}

// An environment as the service might send it: every field filled, odd variable types, a
// revealed secret and a duplicated key, so a stray change anywhere shows in the JSON.
api::Environment fetched() {
  api::Environment env;
  env.ID = "env1";
  env.Workspace = "ws1";
  env.Name = "Dev";
  env.Owner = "u1";
  env.IsPrivate = true;
  env.SharedWith = std::vector<std::string>{"u2", "u3"};
  env.Variables = std::vector<api::EnvironmentVariable>{
      var("token", "old", "secret", true, true),
      var("Host", "h", "default"),
      var("token", "second"),
  };
  return env;
}

TEST(UpsertEnvironmentVariable, ReplacesOnlyTheFirstExactKeyKeepingTypeAndRevealed) {
  api::Environment want = fetched();
  (*want.Variables)[0].Value = "new";
  (*want.Variables)[0].IsSecret = false;

  const api::Environment got = upsertEnvironmentVariable(fetched(), "token", "new", false);
  EXPECT_EQ(json::encode(got), json::encode(want));
}

TEST(UpsertEnvironmentVariable, AppendsATextVariableWhenNoKeyMatchesExactly) {
  struct Case {
    const char* name;
    const char* key;
  };
  // Keys differing in case or by white space are different keys.
  for (const Case& c :
       {Case{"other case", "TOKEN"}, Case{"fresh", "path"}, Case{"trailing space", "token "}}) {
    SCOPED_TRACE(c.name);
    api::Environment want = fetched();
    want.Variables->push_back(var(c.key, " v ", "text", true, false));

    const api::Environment got = upsertEnvironmentVariable(fetched(), c.key, " v ", true);
    EXPECT_EQ(json::encode(got), json::encode(want));
  }
}

TEST(UpsertEnvironmentVariable, ListFormsSurviveTheRoundTrip) {
  // What the service sent back decides how untouched lists are written: [] stays [], a missing
  // list stays null; the variables list becomes set once it holds the new variable.
  api::Environment env =
      json::decode<api::Environment>(R"({"_id":"e","name":"n","variables":[],"sharedWith":[]})")
          .value();
  EXPECT_EQ(json::encode(upsertEnvironmentVariable(env, "k", "", false)),
            R"({"_id":"e","workspace":"","name":"n","owner":"","isPrivate":false,)"
            R"("sharedWith":[],"variables":[{"key":"k","value":"","type":"text",)"
            R"("isSecret":false,"isRevealed":false}]})");

  env = json::decode<api::Environment>(R"({"_id":"e","name":"n"})").value();
  EXPECT_EQ(json::encode(upsertEnvironmentVariable(env, "k", "v", true)),
            R"({"_id":"e","workspace":"","name":"n","owner":"","isPrivate":false,)"
            R"("sharedWith":null,"variables":[{"key":"k","value":"v","type":"text",)"
            R"("isSecret":true,"isRevealed":false}]})");
}

}  // namespace
}  // namespace kelvast::commands
