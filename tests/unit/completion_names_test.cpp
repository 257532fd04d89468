// Completion's names from the service: through the service client, the workspace chosen as a
// command would choose it, every exchange within the one deadline, and silence on any failure.
#include <gtest/gtest.h>

#include "app/completion.h"
#include "in_process.h"

namespace kelvast::testutil {
namespace {

using Words = std::vector<std::string>;

// The two workspaces have different environments, so a result tells which one was searched: dev
// and prod come from w1, eu from w2. SetUp changes cfg in memory only; a test must call
// store::Save(cfg) before complete, or the lookup finds no configuration and asks nothing.
class CompletionNames : public InProcess {
 protected:
  void SetUp() override {
    InProcess::SetUp();
    service->answer("GET", "/api/workspaces",
                    R"([{"_id":"w1","name":"Main"},{"_id":"w2","name":"Second"}])");
    service->answer("GET", "/api/environments?workspaceId=w1",
                    R"([{"_id":"e1","name":"dev"},{"_id":"e2","name":"prod"}])");
    service->answer("GET", "/api/environments?workspaceId=w2", R"([{"_id":"e3","name":"eu"}])");
    // Order has a collection and a folder and Get users has neither, so their paths differ in
    // form: Shop/A/Order, but Requests/Get users.
    service->answer(
        "GET", "/api/requests?workspaceId=w2",
        R"([{"_id":"r1","name":"Get users"},)"
        R"({"_id":"r2","name":"Order","requestCollection":"Shop","folderPath":["A"]}])");
    // The second workspace, so a lookup that simply took the first would offer dev and prod where
    // eu is wanted.
    cfg.LastWorkspaceID = "w2";
  }

  Words complete(const Words& before, std::string_view current = "") {
    return app::completionCandidates(before, current, app::serviceNames(service));
  }
};

TEST_F(CompletionNames, NamesOfTheWorkspaceACommandWouldActIn) {
  ASSERT_TRUE(store::Save(cfg));
  struct Case {
    Words before;
    std::string_view current;
    // A workspace is matched by name in any case ("main") or by ID ("w1"), and "p" then narrows
    // dev and prod to prod. An unknown workspace gives nothing: falling back to the last one would
    // offer eu.
    Words want;
  } cases[] = {
      {{"workspace", "--use"}, "", {"Main", "Second"}},
      {{"environment", "--use"}, "", {"eu"}},
      {{"collection", "run-request", "--workspace", "main", "--env"}, "", {"dev", "prod"}},
      {{"collection", "run-request", "--workspace", "w1", "--env"}, "p", {"prod"}},
      {{"collection", "run-request", "--name"}, "", {"Get users", "Order"}},
      {{"collection", "delete", "--path"}, "", {"Requests/Get users", "Shop/A/Order"}},
      {{"collection", "run-request", "--workspace", "Gone", "--env"}, "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete(c.before, c.current), c.want) << c.before.back();
  }
  EXPECT_EQ(service->sent().front().authorization, "Bearer tok");
}

TEST_F(CompletionNames, EveryExchangeIsBoundByTheTimeLeft) {
  ASSERT_TRUE(store::Save(cfg));
  complete({"collection", "run-request", "--env"});
  ASSERT_EQ(service->calls(),
            (Words{"GET /api/workspaces", "GET /api/environments?workspaceId=w2"}));
  EXPECT_LE(service->lastLimits().total, app::kNameLookupLimit);
  EXPECT_GT(service->lastLimits().total, std::chrono::milliseconds(0));
  EXPECT_LE(service->lastLimits().connect, app::kNameLookupLimit);
}

TEST_F(CompletionNames, QuietAboutEveryFailure) {
  // No configuration file, then no token: nothing is asked.
  EXPECT_EQ(complete({"workspace", "--use"}), Words{});
  cfg.Token = "";
  ASSERT_TRUE(store::Save(cfg));
  EXPECT_EQ(complete({"workspace", "--use"}), Words{});
  // Covers both lookups above, so it must come before the failing answer below, which does get
  // requests.
  EXPECT_TRUE(service->sent().empty());

  // A failing answer, a 404 included, gives nothing and prints nothing.
  cfg.Token = "tok";
  ASSERT_TRUE(store::Save(cfg));
  // The environments of w2 are still answered, so the empty result for them comes from the failed
  // workspace list.
  service->answer("GET", "/api/workspaces", R"({"message":"gone"})", 404);
  EXPECT_EQ(complete({"workspace", "--use"}), Words{});
  EXPECT_EQ(complete({"environment", "--use"}), Words{});
}

}  // namespace
}  // namespace kelvast::testutil
