// The collection group in-process, against a fake service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>

#include "in_process.h"

namespace kelvast::testutil {
namespace {

using Calls = std::vector<std::string>;

// Tests begin with one workspace and two requests: r1 has an empty requestCollection, which the
// command prints under the name Requests, and r2 lies in Shop/Orders. The paths, ids and counts
// expected below rest on these two, so changing the data here breaks expectations in many tests at
// once.
class CollectionCommand : public InProcess {
 protected:
  void SetUp() override {
    InProcess::SetUp();
    service->answer("GET", "/api/workspaces", R"([{"_id":"w1","name":"Main"}])");
    // r1 carries no method, and the collection run test further down expects it to be shown as
    // GET.
    service->answer("GET", "/api/requests?workspaceId=w1",
                    R"([{"_id":"r1","name":"Get users","requestCollection":"","url":"http://u"},)"
                    R"({"_id":"r2","name":"Create order","requestCollection":"Shop",)"
                    R"("folderPath":["Orders"],"method":"POST","url":"http://o"}])");
  }
};

TEST_F(CollectionCommand, ListPrintsTheTree) {
  Ran r = run({"collection", "list"});
  ASSERT_TRUE(r.ok) << r.error;
  // Collections are separate trees with a blank line between them, and each level down indents by
  // four columns. No --workspace is given, yet the requests of Main are found.
  EXPECT_EQ(r.out, "Requests\n`-- Get users\n\nShop\n`-- Orders\n    `-- Create order\n");
}

TEST_F(CollectionCommand, FindAndFindRequestPrintPaths) {
  // The query is padded and in capitals and still finds Create order, so it is trimmed and
  // compared without regard to case.
  Ran r = run({"collection", "find", "--workspace", "Main", " ORDER "});
  ASSERT_TRUE(r.ok) << r.error;
  // 26 is the 24 characters of Shop/Orders/Create order plus one space on either side.
  const std::string border = "+" + std::string(26, '-') + "+\n";
  EXPECT_EQ(r.out, border + "| Path                     |\n" + border +
                       "| Shop/Orders/Create order |\n" + border);
  // find-request prints the bare path, with no table around it.
  EXPECT_EQ(run({"collection", "find-request", "--name", "get USERS"}).out, "Requests/Get users\n");
}

TEST_F(CollectionCommand, AddRequestTakesSeveralHeadersInOneOption) {
  service->answer("POST", "/api/requests", "{}");
  struct Case {
    std::vector<std::string> headerArgs;
    std::string headers;  // as sent
  } cases[] = {
      {{"--header", "A: 1, B: 2"}, R"([{"key":"A","value":"1"},{"key":"B","value":"2"}])"},
      // Given twice, the last one counts, as for every option.
      {{"--header", "A: 1", "--header=B: 2"}, R"([{"key":"B","value":"2"}])"},
      {{}, "null"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"collection", "add-request", "--name", "N",
                                     "--method",   "post",        "--url",  "http://x"};
    args.insert(args.end(), c.headerArgs.begin(), c.headerArgs.end());
    Ran r = run(args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, "Request added.\n");
    // The workspace is looked up before the request is added, so the POST is the last thing sent.
    const std::string& body = service->sent().back().body;
    // The method was given as "post"; it has to be sent in capitals.
    EXPECT_NE(body.find(R"("method":"POST")"), std::string::npos) << body;
    // The trailing comma pins the end of the value and requires another field after it, so the
    // order of the fields matters here. Without --header the field is still sent, as null rather
    // than as an empty list.
    EXPECT_NE(body.find(R"("headers":)" + c.headers + ","), std::string::npos) << body;
  }
}

TEST_F(CollectionCommand, ImportRequestReadsItsFolderPath) {
  service->answer("POST", "/api/requests/import/curl", "{}");
  std::string file = (root() / "c.txt").string();
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // command reads the file. Binary mode keeps the bytes as written on every platform.
  std::ofstream(file, std::ios::binary) << "curl http://x";
  // The path is split at the slashes, its pieces are trimmed and blank ones dropped: " / Orders /
  // /Drafts " leaves Orders and Drafts.
  Ran r = run({"collection", "import-request", "--file", file, "--path", " / Orders / /Drafts "});
  ASSERT_TRUE(r.ok) << r.error;
  // The whole body is compared, so a new field or another field order fails here. With no
  // collection named, the request goes to Requests, and the workspace is sent by its id, not its
  // name.
  EXPECT_EQ(service->sent().back().body,
            R"({"curlText":"curl http://x","folderPath":["Orders","Drafts"],)"
            R"("requestCollection":"Requests","workspace":"w1"})");
}

TEST_F(CollectionCommand, RenameAndDeleteTouchEveryRequestTheyName) {
  // Covers the PUT and DELETE below, which have no answer of their own.
  service->answerEverythingElse("{}");
  // The name is trimmed and matched without regard to case. The option is spelled --newname here
  // and --new-name in the table of failures; both have to work.
  Ran r = run({"collection", "rename", "--name", " shop ", "--newname", "Store"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Renamed 1 request(s).\n");
  EXPECT_EQ(service->calls().back(), "PUT /api/requests/r2");

  // "/" stands for the requests outside any named collection, not for the whole tree: r1 is
  // deleted and r2 in Shop is left alone.
  r = run({"collection", "delete", "--path", "/"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Deleted 1 request(s).\n");
  EXPECT_EQ(service->calls().back(), "DELETE /api/requests/r1");
}

TEST_F(CollectionCommand, RunRemotePrintsTheStatusAndTheBody) {
  service->answer("POST", "/api/run",
                  R"({"status":201,"statusText":"Created","body":"{\"id\":1}\u001b"})");
  Ran r = run({"collection", "run-request", "--path", "shop/Orders/create ORDER", "--run-remote",
               "--header", "X-A: 1"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "Status: 201 Created\n{\"id\":1}\x1b\n");
  const std::string& sent = service->sent().back().body;
  EXPECT_NE(sent.find(R"("headers":[{"key":"X-A","value":"1"}])"), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"("requestId":"r2")"), std::string::npos) << sent;

  // With the second argument true, the ESC byte in the body comes out as the four visible
  // characters \x1b. The run above, without it, passes the byte through unchanged.
  r = run({"collection", "run-request", "--name", "create order", "--run-remote"}, true);
  EXPECT_EQ(r.out, "Status: 201 Created\n{\"id\":1}\\x1b\n");
}

// A run fails when its status is missing or 0 and the error has text. With a status of 504 the
// error is ignored, and with status 0 and an empty error the run still counts as answered,
// printing "Status: 0 " with nothing after the space and then an empty body.
TEST_F(CollectionCommand, RemoteRunWithoutAStatusFailsWithTheServicesReason) {
  struct Case {
    std::string answer;
    bool ok;
    std::string shown;  // standard output, or the error
  } cases[] = {
      {R"({"error":"dial tcp: refused"})", false, "remote run failed: dial tcp: refused"},
      {R"({"status":0,"error":"timeout","durationMs":5})", false, "remote run failed: timeout"},
      // A status of its own makes it an answer, whatever else the service adds.
      {R"({"status":504,"statusText":"Gateway Timeout","error":"slow"})", true,
       "Status: 504 Gateway Timeout\n\n"},
      {R"({"status":0,"error":""})", true, "Status: 0 \n\n"},
  };
  for (const Case& c : cases) {
    // The same route is answered anew in each round, so the latest answer must replace the one
    // before.
    service->answer("POST", "/api/run", c.answer);
    Ran r = run({"collection", "run-request", "--name", "get users", "--run-remote"});
    EXPECT_EQ(r.ok, c.ok) << c.answer;
    EXPECT_EQ(c.ok ? r.out : r.error, c.shown) << c.answer;
    if (c.ok) continue;
    EXPECT_EQ(r.out, "") << c.answer;
    // The trace has nothing to show either.
    r = run({"collection", "run-request", "--name", "get users", "--run-remote", "--trace"});
    EXPECT_EQ(std::pair(r.error, r.out), std::pair(c.shown, std::string())) << c.answer;
  }
}

// The limit on the call is the run's own time limit plus 20000 ms, so 90s gives 90000 + 20000 =
// 110000 and 250ms gives 20250. Without --timeout the service is sent 0 and the call keeps the
// usual limit.
TEST_F(CollectionCommand, RemoteRunWaitsForItsTimeLimitAndTwentySecondsMore) {
  // A status of 500 is still a successful command here, because nothing asks for the status to be
  // judged.
  service->answer("POST", "/api/run", R"({"status":500,"statusText":"Internal Server Error"})");
  struct Case {
    std::vector<std::string> extra;
    std::string timeoutMs;
    std::chrono::milliseconds limit;
  } cases[] = {
      {{}, R"("timeoutMs":0)", api::kRequestLimit},
      {{"--timeout", "90s"}, R"("timeoutMs":90000)", std::chrono::milliseconds(110000)},
      {{"--timeout", "250ms"}, R"("timeoutMs":250)", std::chrono::milliseconds(20250)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"collection", "run-request", "--name", "create order",
                                     "--run-remote"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Ran r = run(args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(service->calls().back(), "POST /api/run");
    EXPECT_NE(service->sent().back().body.find(c.timeoutMs), std::string::npos)
        << service->sent().back().body;
    EXPECT_EQ(service->lastLimits().total, c.limit);
  }
  // The lookups before it keep the usual limit.
  Ran r = run({"collection", "run-request", "--name", "nope", "--run-remote", "--timeout", "1m"});
  // An unknown name stops the command before POST /api/run, so the limits recorded last belong to
  // a lookup, and --timeout 1m has not touched them.
  EXPECT_EQ(r.error, "request not found");
  EXPECT_EQ(service->lastLimits().total, api::kRequestLimit);
}

TEST_F(CollectionCommand, AJudgedRunsStatusAndItsFailures) {
  service->answer("POST", "/api/run", R"({"status":404,"statusText":"Not Found","body":"gone"})");
  Ran plain = run({"collection", "run-request", "--name", "create order", "--run-remote"});
  EXPECT_TRUE(plain.ok) << plain.error;
  // --fail turns the 404 into a failed check but leaves the output as it was in the plain run.
  Ran judged =
      run({"collection", "run-request", "--name", "create order", "--run-remote", "--fail"});
  EXPECT_FALSE(judged.ok);
  EXPECT_TRUE(judged.checksFailed);
  EXPECT_EQ(judged.out, plain.out);
  // 4xx accepts the whole class, so the same 404 now passes.
  Ran passed = run({"collection", "run-request", "--name", "create order", "--run-remote",
                    "--expect-status", "4xx"});
  EXPECT_TRUE(passed.ok) << passed.error;
  EXPECT_FALSE(passed.checksFailed);
  // The service itself failing is no missing answer: 1 as ever.
  service->answer("POST", "/api/run", R"({"message":"down"})", 503);
  // The 503 is the HTTP status of the service's own reply, unlike the 404 above, which was a field
  // in its body and described the request that was run.
  Ran down = run({"collection", "run-request", "--name", "create order", "--run-remote", "--fail"});
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(down.exitStatus, 1);
}

// Only the first failure is reported, so a case with two mistakes shows which check runs first: an
// unknown subcommand together with an unknown workspace gives the workspace error.
TEST_F(CollectionCommand, FailuresComeInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"collection"}, "collection command required"},
      // The workspace comes before the subcommand, even an unknown one.
      {{"collection", "nope", "--workspace", "Gone"}, "workspace not found"},
      {{"collection", "nope"}, "unknown collection command: nope"},
      // Only words after the first are options here: a leading option is a subcommand word.
      {{"collection", "--workspace", "Gone"}, "unknown collection command: --workspace"},
      {{"collection", "find"}, "find requires a search query"},
      {{"collection", "find", "zzz"}, "no matching requests found"},
      {{"collection", "add-request", "--name", "N"}, "add-request requires --name --method --url"},
      {{"collection", "run-request"}, "request name is required"},
      {{"collection", "run-request", "--path", "Shop"},
       "path must include collection and request name"},
      {{"collection", "run-request", "--name", "nope"}, "request not found"},
      {{"collection", "rename", "--name", "Nope", "--new-name", "X"},
       "no matching collection found"},
  };
  for (const Case& c : cases) {
    Ran r = run(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error) << c.args.back();
  }
}

// Adds nothing to the fixture; it gives the tests of collection run a suite name of their own.
class CollectionRunCommand : public CollectionCommand {};

// A line per request without its duration, and the summary without the run's time.
std::string withoutTimes(const std::string& out) {
  std::string text = out;
  // Each pass steps back from " ms" over the digits before it and puts T in place of both, so "OK
  // 12 ms" becomes "OK  T". The search then resumes just past the T.
  for (size_t at = 0; (at = text.find(" ms", at)) != std::string::npos;) {
    size_t digits = at;
    // isdigit is undefined for negative values, and the output holds non-ASCII marks whose bytes
    // may be negative as plain char, hence the cast.
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1])))
      --digits;
    text.replace(digits, at + 3 - digits, "T");
    at = digits + 1;
  }
  // The search runs from the end because request lines may hold brackets too, such as "(actual
  // 503)". It relies on the summary having a bracket of its own; otherwise that earlier text would
  // be cut.
  if (size_t open = text.rfind(" ("); open != std::string::npos) {
    text.erase(open, text.find(')', open) - open + 1);
  }
  return text;
}

TEST_F(CollectionRunCommand, RemoteRunsTakeTurnsOverATransportForOneThread) {
  // The fake serves one thread: --jobs leaves the calls to it one at a time, and the order.
  service->answer("POST", "/api/run", R"({"status":503,"statusText":"Service Unavailable"})");
  // Unlike run-request without --fail, collection run judges the status by itself: 503 breaks
  // "status < 400" and the command fails.
  Ran r = run({"collection", "run", "--path", "/", "--run-remote", "--jobs", "3"});
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(r.checksFailed);
  EXPECT_EQ(withoutTimes(r.out),
            "\xE2\x9C\x97 Requests/Get users  GET  503 Service Unavailable  T  check failed: "
            "status < 400 (actual 503)\n1 request: 1 failed\n");

  service->answer("POST", "/api/run", R"({"status":200,"statusText":"OK","body":"fine"})");
  service->answer("GET", "/api/requests?workspaceId=w1",
                  R"([{"_id":"a","name":"A","requestCollection":"Shop","order":2},)"
                  R"({"_id":"b","name":"B","requestCollection":"Shop","order":1},)"
                  R"({"_id":"c","name":"C","requestCollection":"Shop","order":1}])");
  // B and C share order 1 and keep their listed order, and A with order 2 comes last. The output
  // follows this order even though the threads may send in another.
  r = run({"collection", "run", "--path", "shop", "--run-remote", "--jobs", "3"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(withoutTimes(r.out),
            "\xE2\x9C\x93 Shop/B  GET  200 OK  T\n\xE2\x9C\x93 Shop/C  GET  200 OK  T\n"
            "\xE2\x9C\x93 Shop/A  GET  200 OK  T\n3 requests: 3 passed\n");
  std::vector<std::string> ran;
  for (const auto& sent : service->sent()) {
    if (sent.path != "/api/run") continue;
    // 13 is the length of "requestId":" with its quotes and colon, so this takes the first
    // character of the id. That is the whole id for a, b and c.
    ran.push_back(sent.body.substr(sent.body.find(R"("requestId":")") + 13, 1));
  }
  // One run from the first command, then three from the second. The first entry is left out of the
  // sort and the comparison below.
  ASSERT_EQ(ran.size(), 4u);
  // Which thread's turn comes first is not fixed; each request ran once.
  std::sort(ran.begin() + 1, ran.end());
  EXPECT_EQ(std::vector<std::string>(ran.begin() + 1, ran.end()),
            (std::vector<std::string>{"a", "b", "c"}));
}

// The 429 is the service's reply to the run itself, so the request has no answer to judge. It is
// still listed and counted as failed, and the command ends with an error and status 1.
TEST_F(CollectionRunCommand, AServiceThatRefusesARunFailsTheCommandAfterTheSummary) {
  service->answer("POST", "/api/run", R"({"message":"quota exceeded"})", 429);
  Ran r = run({"collection", "run", "--path", "Shop", "--run-remote", "--bail"});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "1 request could not be run");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(withoutTimes(r.out),
            "\xE2\x9C\x97 Shop/Orders/Create order  POST  no answer  T  quota exceeded\n"
            "1 request: 1 failed\n");
}

}  // namespace
}  // namespace kelvast::testutil
