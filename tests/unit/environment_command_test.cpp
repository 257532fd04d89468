// The environment group in-process, against a fake service, the configuration file real.
#include <gtest/gtest.h>

#include "in_process.h"

namespace kelvast::testutil {
namespace {

using Calls = std::vector<std::string>;

// Each test starts with w2 stored as the last workspace, so a command without --workspace reads
// Dev and Prod, while one that names Main reaches Own in w1.
class EnvironmentCommand : public InProcess {
 protected:
  void SetUp() override {
    InProcess::SetUp();
    cfg.LastWorkspaceID = "w2";
    service->answer("GET", "/api/workspaces",
                    R"([{"_id":"w1","name":"Main"},{"_id":"w2","name":"Second"}])");
    // The variables stand as b, a so that sorted key output differs from stored order, and the
    // value of a ends in an escape character to show how output treats control bytes. They carry
    // no type or flags, which SaveSendsTheWholeRecordBack relies on when it expects empty
    // defaults.
    service->answer("GET", "/api/environments?workspaceId=w2",
                    R"([{"_id":"e1","name":"Dev","variables":[{"key":"b","value":"2"},)"
                    R"({"key":"a","value":"1\u001b"}]},{"_id":"e2","name":"Prod"}])");
    service->answer("GET", "/api/environments?workspaceId=w1", R"([{"_id":"e7","name":"Own"}])");
  }
};

// Options are known per subcommand: --envName passes silently with listKey but draws a warning
// with list. A suggestion appears only when a known option is close enough, so --evn gets one and
// --envName does not.
TEST_F(EnvironmentCommand, UnknownOptionsAreWarnedAboutFromTheTableAndStillIgnored) {
  service->answer("PUT", "/api/environments/e1", "{}");
  // A word that begins with "-" is not taken as the value of the option before it. So --value -5
  // leaves --value with "true" and -5 is reported as an option of its own.
  const std::string took =
      R"(warning: unknown option -5 ignored (--value took "true"; write --value=-5 for a value )"
      R"(that begins with "-"))"
      "\n";
  struct Case {
    std::vector<std::string> args;
    std::string warnings;
    bool ok = true;
  } cases[] = {
      {{"environment", "save", "--env", "Dev", "--key", "n", "--value", "-5"}, took},
      {{"environment", "save", "--evn", "Dev", "--env", "Dev", "--key", "n", "--valeu", "v"},
       "warning: unknown option --evn ignored (did you mean --env?)\n"
       "warning: unknown option --valeu ignored (did you mean --value?)\n"},
      // The group's own form knows its own options and the workspace, settled apart.
      {{"environment", "--use", "Dev", "--workspace", "Second", "--usee=x"},
       "warning: unknown option --usee ignored (did you mean --use?)\n"},
      {{"environment", "list", "--workspace", "Second", "--envName", "x"},
       "warning: unknown option --envName ignored\n"},
      {{"environment", "listKey", "--envName", "Dev"}, ""},
      // A misspelt subcommand fails on its word alone.
      {{"environment", "lsit", "--zzz"}, "", false},
  };
  // Standard error is captured afresh around each run, so one case's warnings cannot count towards
  // the next. The failure messages read args[2], so each case needs at least three words.
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    Ran r = run(c.args);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.ok, c.ok) << c.args[2] << r.error;
    EXPECT_EQ(err, c.warnings) << c.args[2];
  }
  // The value went as it always did.
  EXPECT_NE(service->sent().at(2).body.find(R"("key":"n","value":"true")"), std::string::npos)
      << service->sent().at(2).body;
}

// No case in the table names a workspace, so the stored w2 decides. Between them the cases find
// Dev by ID and by name in another letter case, and a blank --env gives way to --envName.
TEST_F(EnvironmentCommand, ReadsTheWorkspaceSettledFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"environment", "list-key", "--env", "dev"}, "a\nb\n"},
      {{"environment", "listKey", "--envName", "Dev"}, "a\nb\n"},
      {{"environment", "get-value", "--env", "e1", "--key", "a"}, "1\x1b\n"},
      {{"environment", "getValue", "--env", " ", "--envName", "DEV", "--key", "b"}, "2\n"},
  };
  for (const Case& c : cases) {
    Ran r = run(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  // With the second argument true, the escape byte comes out as the four characters \x1b, where
  // the table above expects the raw byte.
  EXPECT_EQ(run({"environment", "get-value", "--env", "Dev", "--key", "a"}, true).out, "1\\x1b\n");
  // The named workspace wins over the stored w2, and "main" finds Main despite the letter case.
  EXPECT_EQ(run({"environment", "list", "--workspace", "main"}).out,
            "+-------------+----+---------+\n"
            "| Environment | ID | Default |\n"
            "+-------------+----+---------+\n"
            "| Own         | e7 |         |\n"
            "+-------------+----+---------+\n");
}

// The fetched variables go back in their old order with the new one appended. Its value keeps the
// spaces around 3, and --password makes it secret. Fields the service left out are written with
// defaults, such as null for sharedWith.
TEST_F(EnvironmentCommand, SaveSendsTheWholeRecordBack) {
  service->answer("PUT", "/api/environments/e1", "{}");
  Ran r =
      run({"environment", "save", "--env", "Dev", "--key", "c", "--value", " 3 ", "--password"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Environment updated.\n");
  // The save is the last request sent, so back() is the PUT whatever reads came before it.
  EXPECT_EQ(service->sent().back().body,
            R"({"_id":"e1","workspace":"","name":"Dev","owner":"","isPrivate":false,)"
            R"("sharedWith":null,"variables":[{"key":"b","value":"2","type":"","isSecret":false,)"
            R"("isRevealed":false},{"key":"a","value":"1\u001b","type":"","isSecret":false,)"
            R"("isRevealed":false},{"key":"c","value":" 3 ","type":"text","isSecret":true,)"
            R"("isRevealed":false}]})");
}

TEST_F(EnvironmentCommand, UseKeepsTheNameAsTheServiceSpellsIt) {
  Ran r = run({"environment", "--use", "prod", "--workspace", "Second"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Default environment set to Prod.\n");
  EXPECT_EQ(saved().LastEnvironment, "Prod");

  // The stored name is set in lower case by hand, so the default mark in the list must come from a
  // comparison that ignores case.
  cfg.LastEnvironment = "prod";
  r = run({"environment", "list"});
  EXPECT_NE(r.out.find("| Prod        | e2 | default |"), std::string::npos) << r.out;
}

// Some cases hold two faults at once to show which check wins: "nope" with workspace Gone reports
// the workspace, while "nope" alone reports the command. Messages are compared whole, so a change
// of wording fails here too.
TEST_F(EnvironmentCommand, FailuresComeInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"environment"}, "environment command required"},
      // The workspace is settled before the subcommand or the group's own form is looked at.
      {{"environment", "nope", "--workspace", "Gone"}, "workspace not found"},
      {{"environment", "--use", "Dev", "--workspace", "Gone"}, "workspace not found"},
      {{"environment", "nope"}, "unknown environment command: nope"},
      {{"environment", "--use", "Dev", "--unset-default"},
       "use --use or --unset-default, not both"},
      {{"environment", "--other"}, "unknown environment option"},
      {{"environment", "list-key"}, "--env is required"},
      {{"environment", "save", "--env", "Dev"}, "save requires --env and --key"},
      {{"environment", "get-value", "--env", "Dev", "--key", "zz"}, "key not found"},
      {{"environment", "get-value", "--env", "Nope", "--key", "a"}, "environment not found"},
  };
  for (const Case& c : cases) {
    Ran r = run(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error) << c.args.back();
  }
}

}  // namespace
}  // namespace kelvast::testutil
