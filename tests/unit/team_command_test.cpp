// The team group in-process, against a fake service.
#include <gtest/gtest.h>

#include "in_process.h"

namespace kelvast::testutil {
namespace {

using Calls = std::vector<std::string>;

class TeamCommand : public InProcess {
 protected:
  // The base SetUp runs first because the next line already uses service. The two teams differ in
  // owner, u1 and u2, and the tests below rely on these ids: Core resolves to t1 and Ops to t2.
  void SetUp() override {
    InProcess::SetUp();
    service->answer(
        "GET", "/api/teams",
        R"([{"_id":"t1","name":"Core","owner":"u1"},{"_id":"t2","name":"Ops","owner":"u2"}])");
  }
};

TEST_F(TeamCommand, ListMarksTheTeamsTheTokensUserOwns) {
  // The user id u1 equals the owner of Core but not that of Ops, so one list shows both statuses.
  service->answer("GET", "/api/auth/token-login", R"({"token":"","user":{"id":"u1"}})");
  Ran r = run({"team", "list"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out,
            "+-----------+-------------+\n"
            "| Team Name | Your status |\n"
            "+-----------+-------------+\n"
            "| Core      | owner       |\n"
            "| Ops       | member      |\n"
            "+-----------+-------------+\n");
  EXPECT_EQ(service->calls(), (Calls{"GET /api/auth/token-login", "GET /api/teams"}));
  EXPECT_EQ(service->sent()[0].authorization, "Bearer tok");
}

TEST_F(TeamCommand, SubcommandsSendWhatTheOptionsSay) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    Calls calls;
    // Only the body of the last request is compared: for invite that is b@x, the second of two,
    // and for delete it is empty.
    std::string lastBody;
  } cases[] = {
      {"create trims the name",
       {"team", "create", "--name", " New "},
       "Team created.\n",
       {"POST /api/teams"},
       R"({"name":"New"})"},
      {"delete finds the team by name, ignoring case",
       {"team", "delete", "--name=ops"},
       "Team deleted.\n",
       {"GET /api/teams", "DELETE /api/teams/t2"},
       ""},
      {"rename takes the older --newname",
       {"team", "rename", "--name", "Core", "--newname", "Kernel"},
       "Team renamed.\n",
       {"GET /api/teams", "PUT /api/teams/t1"},
       R"({"name":"Kernel"})"},
      {"invite sends one invitation per address, in order",
       {"team", "invite", "--name", "Core", " a@x , b@x,"},
       "Invites sent.\n",
       {"GET /api/teams", "POST /api/teams/t1/members", "POST /api/teams/t1/members"},
       R"({"email":"b@x"})"},
      {"join names the team and the key",
       {"team", "join", "--team", "Lab", "--token", "k1"},
       "Joined team.\n",
       {"POST /api/teams/join"},
       R"({"joinKey":"k1","teamName":"Lab"})"},
  };
  service->answerEverythingElse("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake keeps its log across the cases, so its length before a run marks where that run's
    // own calls start. The create case leaves one entry, and the delete case then compares from
    // index 1.
    size_t before = service->sent().size();
    Ran r = run(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, c.out);
    Calls calls = service->calls();
    EXPECT_EQ(Calls(calls.begin() + static_cast<long>(before), calls.end()), c.calls);
    EXPECT_EQ(service->sent().back().body, c.lastBody);
  }
}

// The same unknown subcommand appears with and without a token, which pins the login check ahead
// of the subcommand lookup. A missing subcommand is reported before either, even with no token.
TEST_F(TeamCommand, FailuresComeInTheirOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* token;
    std::string error;
  } cases[] = {
      {"no subcommand, before the login", {"team"}, "", "team command required"},
      {"the login before an unknown subcommand", {"team", "nope"}, "", "run `kelvast login` first"},
      {"unknown subcommand", {"team", "nope"}, "tok", "unknown team command: nope"},
      {"an option is no subcommand",
       {"team", "--name", "x"},
       "tok",
       "unknown team command: --name"},
      {"name required", {"team", "delete", "--name", " "}, "tok", "team name is required"},
      {"the new name required",
       {"team", "rename", "--name", "Core"},
       "tok",
       "team name and --new-name are required"},
      {"addresses required",
       {"team", "invite", "--name", "Core", " , "},
       "tok",
       "provide a comma-separated email list"},
      {"unknown team", {"team", "delete", "--name", "Nope"}, "tok", "team not found"},
      {"join needs both",
       {"team", "join", "--team", "Lab"},
       "tok",
       "join requires --team and --token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each case, since cfg is shared by all runs of the test; an empty token means
    // not logged in.
    cfg.Token = c.token;
    Ran r = run(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(TeamCommand, ANotFoundAnswerPrintsItsLineBeforeTheError) {
  // The error text comes from message in the body, while the line with the status and the URL goes
  // to the output. The lookup by name still succeeds through the list from SetUp, which turns Core
  // into t1.
  service->answer("DELETE", "/api/teams/t1", R"({"message":"gone"})", 404);
  Ran r = run({"team", "delete", "--name", "Core"});
  EXPECT_EQ(r.error, "gone");
  EXPECT_EQ(r.out, "Resource not found (404) (https://svc.test/api/teams/t1)");
}

TEST_F(TeamCommand, NamesFromTheServiceAreEscapedOnATerminal) {
  service->answer("GET", "/api/auth/token-login", R"({"user":{"id":"u1"}})");
  service->answer("GET", "/api/teams", R"([{"_id":"t1","name":"A\u001b[2J","owner":"u1"}])");
  // The column is nine wide because of its heading, Team Name. Escaped, the name is eight visible
  // characters and gets one space of padding; raw, it is five bytes and gets four.
  EXPECT_NE(run({"team", "list"}, true).out.find("| A\\x1b[2J  | owner       |"),
            std::string::npos);
  EXPECT_NE(run({"team", "list"}, false).out.find("| A\x1b[2J     | owner       |"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvast::testutil
