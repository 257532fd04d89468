// login and the groups that are not the service's, in-process against a fake service.
#include <gtest/gtest.h>

#include "app/completion.h"
#include "app/help.h"
#include "in_process.h"
#include "version.h"

namespace kelvast::testutil {
namespace {

using Calls = std::vector<std::string>;

class LoginCommand : public InProcess {
 protected:
  void SetUp() override {
    InProcess::SetUp();
    cfg.Token = "";
  }
};

TEST_F(LoginCommand, ATokenIsCheckedThenSaved) {
  service->answer("GET", "/api/auth/token-login", R"({"token":"other","user":{"id":"u1"}})");
  Ran r = run({"login", "--token", " pat-1 "});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Token saved.\n");
  EXPECT_EQ(service->sent().back().authorization, "Bearer pat-1");
  EXPECT_EQ(saved().Token, "pat-1");
}

TEST_F(LoginCommand, ATokenFromStandardInput) {
  service->answer("GET", "/api/auth/token-login", R"({"user":{"id":"u1"}})");
  input("\n  pat-2 \n");
  Ran r = run({"login", "--with-token"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(saved().Token, "pat-2");
}

TEST_F(LoginCommand, AUserAndPasswordGetTheServicesToken) {
  service->answer("POST", "/api/auth/login", R"({"token":"issued","user":{"id":"u1"}})");
  input("pw from stdin\n");
  Ran r = run({"login", "--user", "a@x", "--password-stdin"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Login successful.\n");
  EXPECT_EQ(service->sent().back().body, R"({"email":"a@x","password":"pw from stdin"})");
  EXPECT_EQ(service->sent().back().authorization, "");
  EXPECT_EQ(saved().Token, "issued");
}

TEST_F(LoginCommand, TheRefusedCredentialIsNotEchoed) {
  service->answer("POST", "/api/auth/login", R"({"message":"no user a@x with s3cr3t"})", 401);
  Ran r = run({"login", "--user", "a@x", "--password", "s3cr3t"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.find("s3cr3t"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("no user a@x with"), std::string::npos) << r.error;
  EXPECT_FALSE(std::filesystem::exists(root() / "kelvast-cli"));
}

TEST_F(LoginCommand, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"login"}, "provide --token or --user and --password"},
      {{"login", "--user", "a@x"}, "provide --token or --user and --password"},
      {{"login", "--token", "t", "--with-token"}, "use either --token or --with-token"},
      {{"login", "--password", "p", "--password-stdin"},
       "use either --password or --password-stdin"},
  };
  for (const Case& c : cases) {
    Ran r = run(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error) << c.args.back();
  }
  EXPECT_TRUE(service->sent().empty());
}

using Dispatch = InProcess;

TEST_F(Dispatch, GroupsThatAreNotTheServices) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, std::string(app::mainHelpText())},
      {{"-h"}, std::string(app::mainHelpText())},
      {{"help", "team"}, std::string(app::mainHelpText())},
      {{"version", "--help"}, std::string(kVersion) + "\n"},
      {{"team", "list", "--help"}, std::string(app::teamHelpText())},
      {{"environment", "-h"}, std::string(app::environmentHelpText())},
      {{"login", "--token", "-h"}, std::string(app::loginHelpText())},
      {{"completion", "-h"}, std::string(app::completionHelpText())},
      {{"completion", "fish"}, *app::completionScript("fish")},
  };
  cfg.Token = "";  // help needs no login
  for (const Case& c : cases) {
    Ran r = run(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "" : c.args.back());
  }
  EXPECT_TRUE(service->sent().empty());
}

TEST_F(Dispatch, AnUnknownGroupShowsTheMainHelp) {
  Ran r = run({"teams"});
  EXPECT_TRUE(r.unknownCommand);
  EXPECT_EQ(r.out, app::mainHelpText());
}

TEST_F(Dispatch, CompletionNeedsExactlyOneKnownShell) {
  EXPECT_EQ(run({"completion"}).error, "completion: name a shell: bash, zsh, fish or powershell");
  EXPECT_EQ(run({"completion", "bash", "zsh"}).error,
            "completion: one shell only: bash, zsh, fish or powershell");
  EXPECT_EQ(run({"completion", "tcsh"}).error,
            "completion: unknown shell: tcsh (use bash, zsh, fish or powershell)");
}

}  // namespace
}  // namespace kelvast::testutil
