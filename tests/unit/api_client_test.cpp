/*
 * Tests the client's base address, the multipart upload body, the errors made from failing replies
 * and the time limits of a call. Failing replies come from a target server that a test starts and
 * scripts, and silent services are loopback sockets that listen without answering. Exact limits
 * are read back from a FakeService after each call, so those checks need no waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/client.h"
#include "in_process.h"
#include "net/random.h"
#include "target_server.h"

namespace kelvast::api {
namespace {

TEST(ApiClient, NewClientDropsEveryTrailingSlash) {
  // Several slashes go at once, and an empty base has to stay empty, so the stripping must stop at
  // length zero.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://h/", "https://h"},
      {"https://h//", "https://h"},
      {"https://h/prefix/", "https://h/prefix"},
      {"https://h", "https://h"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Client::NewClient(c.in, "t").BaseURL(), c.want) << c.in;
  }
}

TEST(ApiClient, CollectionUploadLayout) {
  // The content ends in its own CRLF, which must survive: the layout adds another before the
  // closing boundary, hence the two in a row.
  std::string body = buildCollectionUpload("b0undary", "ws1", "col.json", "{\"x\":1}\r\n");
  EXPECT_EQ(body,
            "--b0undary\r\n"
            "Content-Disposition: form-data; name=\"workspace\"\r\n"
            "\r\n"
            "ws1\r\n"
            "--b0undary\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"col.json\"\r\n"
            "Content-Type: application/octet-stream\r\n"
            "\r\n"
            "{\"x\":1}\r\n\r\n"
            "--b0undary--\r\n");
}

TEST(ApiClient, CollectionUploadFileNameCannotBreakItsHeader) {
  // Quote and backslash get a backslash, CR and LF become %0D and %0A. The name then stays inside
  // its quotes on one line, and the second check makes sure that no line begins with X-Evil.
  std::string body = buildCollectionUpload("b", "w", "a\"b\\c\r\nX-Evil: 1.json", "");
  EXPECT_NE(body.find("filename=\"a\\\"b\\\\c%0D%0AX-Evil: 1.json\"\r\n"), std::string::npos)
      << body;
  EXPECT_EQ(body.find("\r\nX-Evil"), std::string::npos);
}

TEST(ApiClient, BoundariesAreFreshLowerCaseHex) {
  auto a = net::newMultipartBoundary();
  auto b = net::newMultipartBoundary();
  // Stops here if either call failed, since the lines below dereference both.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 60u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

// A failure status carries its kind and status; a 404 its full address and whether its line is
// shown, which it is not for the upload.
TEST(ApiClient, FailureRepliesCarryKindStatusAndTheNotFoundAddress) {
  testutil::TargetProcess target;
  ASSERT_TRUE(target.start());
  target.control("POST", "/__script",
                 R"({"path": "/api/requests/import/collection", "status": 404})");
  // The base ends in a slash, while the address expected below is target.url("/status/404"), so
  // joining base and path must not double the slash.
  Client c = Client::NewClient(target.url("/"), "t");

  auto missing = c.Do("GET", "/status/404", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "API error (404)");
  EXPECT_EQ(missing.error().kind, ErrorKind::Service);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().address, target.url("/status/404"));
  EXPECT_TRUE(missing.error().showNotFound);

  auto upload = c.ImportPostmanCollection("w", "col.json", "{}");
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().message, "API error (404)");
  EXPECT_EQ(upload.error().status, 404);
  EXPECT_FALSE(upload.error().showNotFound);

  // Of these codes 401 alone has a kind of its own, and none of them sets showNotFound, unlike the
  // plain 404 above.
  struct Case {
    const char* path;
    ErrorKind kind;
    int status;
  } cases[] = {
      {"/status/401", ErrorKind::Unauthorized, 401},
      {"/status/403", ErrorKind::Service, 403},
      {"/status/500", ErrorKind::Service, 500},
  };
  for (const Case& k : cases) {
    auto r = c.Do("GET", k.path, nullptr);
    ASSERT_FALSE(r) << k.path;
    EXPECT_EQ(r.error().kind, k.kind) << k.path;
    EXPECT_EQ(r.error().status, k.status) << k.path;
    EXPECT_FALSE(r.error().showNotFound) << k.path;
  }
}

// A service that accepts connections and never answers: only the exchange limit ends the call.
TEST(ApiClient, ExchangeLimitEndsACallToASilentService) {
  auto silent = testutil::LoopbackSocket::listening();
  ASSERT_TRUE(silent.connected());
  std::string base = "http://127.0.0.1:" + std::to_string(silent.listeningPort());

  Client c = Client::NewClient(base + "/", "t", std::chrono::milliseconds(300));
  auto r = c.ListTeams();
  ASSERT_FALSE(r);
  // The message starts with the method and the full URL. The base was passed with a slash at its
  // end, yet one slash stands before api.
  EXPECT_TRUE(r.error().message.starts_with("Get \"" + base + "/api/teams\": "))
      << r.error().message;
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace kelvast::api

namespace kelvast::api {
namespace {

TEST(ApiClient, EachExchangeGetsTheLimitInForceOrTheTimeLeft) {
  auto service = std::make_shared<testutil::FakeService>();
  service->answerEverythingElse("[]");
  Client c = Client::NewClient(testutil::kServiceBase, "t", service);
  // With neither SetLimit nor SetDeadline called, the total is kRequestLimit and the connect limit
  // is the default of net::Options.
  ASSERT_TRUE(c.ListTeams());
  EXPECT_EQ(service->lastLimits().total, kRequestLimit);
  EXPECT_EQ(service->lastLimits().connect, net::Options{}.connectTimeout);

  c.SetLimit(std::chrono::milliseconds(1500));
  ASSERT_TRUE(c.ListTeams());
  EXPECT_EQ(service->lastLimits().total, std::chrono::milliseconds(1500));

  // A deadline bounds the connect as well, and never lengthens a shorter limit.
  c.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  // About 60 seconds are left but the limit is 1.5, so the smaller one wins.
  ASSERT_TRUE(c.ListTeams());
  EXPECT_EQ(service->lastLimits().total, std::chrono::milliseconds(1500));
  // Zero turns the limit off, which leaves the deadline alone to set the total. The range from 50
  // to 60 seconds allows for time spent since it was set.
  c.SetLimit(std::chrono::milliseconds(0));  // none
  ASSERT_TRUE(c.ListTeams());
  EXPECT_GT(service->lastLimits().total, std::chrono::seconds(50));
  EXPECT_LE(service->lastLimits().total, std::chrono::seconds(60));
  EXPECT_LE(service->lastLimits().connect, net::Options{}.connectTimeout);

  // A deadline already past must fail before anything is sent, so the number of sent requests is
  // taken first and has to be the same afterwards.
  c.SetDeadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
  const size_t sent = service->sent().size();
  auto late = c.ListTeams();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "no time left to ask GET https://svc.test/api/teams");
  EXPECT_EQ(service->sent().size(), sent);
}

// Over HTTP the deadline ends a call to a service that never answers, well before the limit.
TEST(ApiClient, ADeadlineEndsACallToASilentService) {
  auto silent = testutil::LoopbackSocket::listening();
  ASSERT_TRUE(silent.connected());
  std::string base = "http://127.0.0.1:" + std::to_string(silent.listeningPort());
  Client c = Client::NewClient(base, "t");
  // NewClient got no limit of its own here, so the deadline of 300 ms has to be what cuts the call
  // short.
  c.SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  auto r = c.ListTeams();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace kelvast::api
