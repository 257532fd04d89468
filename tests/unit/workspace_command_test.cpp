// The workspace group in-process, against a fake service, the configuration file real.
#include <gtest/gtest.h>

#include "in_process.h"

namespace kelvast::testutil {
namespace {

using Calls = std::vector<std::string>;

// Every test starts with the service listing two workspaces, Main as w1 and Second as w2, so a
// name given to a command can be resolved to an identifier.
class WorkspaceCommand : public InProcess {
 protected:
  void SetUp() override {
    // An override replaces the base version, so the shared set-up runs only because it is called
    // here.
    InProcess::SetUp();
    service->answer("GET", "/api/workspaces",
                    R"([{"_id":"w1","name":"Main"},{"_id":"w2","name":"Second"}])");
  }
};

// The argument is trimmed and matched without regard to case: " second " finds Second and saves
// w2, while the message repeats "second", not the service's spelling.
TEST_F(WorkspaceCommand, UseSavesTheIdentifierAndEchoesWhatWasTyped) {
  Ran r = run({"workspace", "--use", " second "});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Default workspace set to second.\n");
  EXPECT_EQ(saved().LastWorkspaceID, "w2");
  // Saving the default must leave the rest of the configuration, here the token, as it was.
  EXPECT_EQ(saved().Token, "tok");

  // A default is put in place first, so that the empty identifier below shows a real change.
  cfg.LastWorkspaceID = "w2";
  r = run({"workspace", "--unset-default"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Default workspace cleared.\n");
  EXPECT_EQ(saved().LastWorkspaceID, "");
}

TEST_F(WorkspaceCommand, ListMarksTheDefault) {
  cfg.LastWorkspaceID = "w2";
  Ran r = run({"workspace", "list"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out,
            "+-----------+----+---------+\n"
            "| Workspace | ID | Default |\n"
            "+-----------+----+---------+\n"
            "| Main      | w1 |         |\n"
            "| Second    | w2 | default |\n"
            "+-----------+----+---------+\n");
}

// The listing never contains w9, so the saved default has to come from the reply to the POST.
TEST_F(WorkspaceCommand, CreateMakesTheNewOneTheDefault) {
  service->answer("POST", "/api/workspaces", R"({"_id":"w9","name":"New"})");
  Ran r = run({"workspace", "create", "--name", "New"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Workspace created.\n");
  EXPECT_EQ(saved().LastWorkspaceID, "w9");
}

// The --name option takes either form: "w1" is matched as an identifier, "SECOND" as a name in
// another case, giving w2.
TEST_F(WorkspaceCommand, RenameAndDeleteFindTheWorkspaceByNameOrIdentifier) {
  service->answerEverythingElse("{}");
  Ran r = run({"workspace", "rename", "--name", "w1", "--newname", "Core"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Workspace renamed.\n");
  // The last request sent is the change itself, whatever lookups came before it.
  EXPECT_EQ(service->sent().back().path, "/api/workspaces/w1");
  EXPECT_EQ(service->sent().back().body, R"({"name":"Core"})");

  r = run({"workspace", "delete", "--name", "SECOND"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(service->calls().back(), "DELETE /api/workspaces/w2");
}

TEST_F(WorkspaceCommand, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"workspace"}, "workspace command required"},
      {{"workspace", "--use", "Main", "--unset-default"}, "use --use or --unset-default, not both"},
      {{"workspace", "--unset-default="}, "unknown workspace option"},
      {{"workspace", "--use", "Nope"}, "workspace not found"},
      {{"workspace", "lists"}, "unknown workspace command: lists"},
      {{"workspace", "rename", "--name", "Main"}, "workspace name and --new-name are required"},
      {{"workspace", "create"}, "workspace name is required"},
  };
  for (const Case& c : cases) {
    Ran r = run(c.args);
    EXPECT_FALSE(r.ok);
    // The last argument identifies the failing row.
    EXPECT_EQ(r.error, c.error) << c.args.back();
  }
  // Checked once after all the rows: none of the failed commands may have created the
  // configuration folder.
  EXPECT_FALSE(std::filesystem::exists(root() / "kelvast-cli"));
}

}  // namespace
}  // namespace kelvast::testutil
