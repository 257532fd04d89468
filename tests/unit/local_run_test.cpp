// Local runs against tests/service/target.py, which records every request as it arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/pool.h"
#include "run/local_run.h"
#include "run/prepare.h"
#include "target_server.h"

namespace kelvast::run {
namespace {

using Map = std::map<std::string, std::string>;
using namespace std::chrono_literals;

using Target = testutil::TargetProcess;
using Seen = testutil::SeenRequest;

class LocalRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    target_ = new Target;
    // A failed start leaves the pointer null, which SetUp turns into a readable failure for each
    // test.
    if (!target_->start()) {
      delete target_;
      target_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    // stop() needs a live object, so the failed start has to be skipped here; deleting a null
    // pointer does nothing.
    if (target_ != nullptr) target_->stop();
    delete target_;
    target_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use target_
    // without checking it.
    ASSERT_NE(target_, nullptr) << "the target server did not start";
    target_->control("POST", "/__reset");
  }

  static std::string url(const std::string& path) { return target_->url(path); }

  // Everything the target received since the last reset.
  static std::vector<Seen> seen() { return testutil::seenRequests(target_->port()); }

  // The run as the command makes it: the payload prepared once, then sent from here.
  static Result<api::RunResponse> sendLocally(const api::RunPayload& p, const Variables& vars,
                                              const report::SecretValues& secrets = {}) {
    auto r = runLocal(prepareRequest(p, vars), secrets);
    if (!r) return std::unexpected(r.error());
    return std::move(r->response);
  }

  // Runs the payload and returns the one request the target saw.
  static Seen runAndSee(const api::RunPayload& p, const Variables& vars = std::nullopt) {
    auto r = sendLocally(p, vars);
    EXPECT_TRUE(r) << r.error().message;
    auto all = seen();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Seen{} : all.back();
  }

  // Sets the method and URL and leaves the rest at its defaults. The default empty body mode
  // counts as raw, so a POST built this way still declares a content type.
  static api::RunPayload payload(std::string method, std::string path) {
    api::RunPayload p;
    p.Method = std::move(method);
    p.URL = url(path);
    return p;
  }

  static Target* target_;
};

Target* LocalRun::target_ = nullptr;

// The method is trimmed and put in upper case, and one that is not supported is sent as GET. That
// includes TRACE and CONNECT, which are real methods, as well as the empty string.
TEST_F(LocalRun, MethodIsNormalised) {
  struct Case {
    const char* in;
    const char* sent;
  } cases[] = {{" post ", "POST"}, {"delete", "DELETE"}, {"Options", "OPTIONS"}, {"TRACE", "GET"},
               {"CONNECT", "GET"}, {"", "GET"},          {"fetch", "GET"},       {"head", "HEAD"}};
  for (const auto& c : cases) {
    target_->control("POST", "/__reset");
    Seen s = runAndSee(payload(c.in, "/m"));
    EXPECT_EQ(s.method, c.sent) << "method " << c.in;
  }
}

// Method and mode decide together. GET, HEAD and OPTIONS drop the body whatever the mode says. The
// mode is trimmed but its letter case counts, so "Form-Data" falls back to raw, while the type
// ignores case and an unknown one means JSON.
TEST_F(LocalRun, BodyAndContentTypeByMethodAndMode) {
  struct Case {
    const char* name;
    std::string method, mode, type;
    std::optional<std::string> contentType;  // none: no Content-Type field at all
    std::string body;
  } cases[] = {
      {"GET carries nothing", "GET", "raw", "json", std::nullopt, ""},
      {"OPTIONS carries nothing", "OPTIONS", "x-www-form-urlencoded", "", std::nullopt, ""},
      {"HEAD carries nothing", "HEAD", "form-data", "", std::nullopt, ""},
      {"POST none", "POST", "none", "json", std::nullopt, ""},
      {"DELETE none", "DELETE", "none", "", std::nullopt, ""},
      {"POST raw", "POST", "raw", "", "application/json", "password=pw&x=1"},
      {"empty mode is raw", "PUT", "", "text", "text/plain", "password=pw&x=1"},
      {"other letter case is raw", "PATCH", "Form-Data", " XML ", "application/xml",
       "password=pw&x=1"},
      {"unknown type", "DELETE", "graphql", "yaml", "application/json", "password=pw&x=1"},
      {"javascript", "POST", "raw", "JavaScript", "application/javascript", "password=pw&x=1"},
      {"URL-encoded", "POST", " x-www-form-urlencoded ", "json",
       "application/x-www-form-urlencoded", "a=1&b=2&b=3&c=a+%26c"},
  };
  for (const auto& c : cases) {
    target_->control("POST", "/__reset");
    api::RunPayload p = payload(c.method, "/b");
    p.BodyMode = c.mode;
    p.BodyType = c.type;
    // All three body sources are filled for each row, so the body that arrives shows which one the
    // mode picked.
    p.Body = "password=pw&x=1";
    p.FormData = std::vector<api::KeyValue>{{"f", "v"}};
    // Fields are sorted by key and equal keys keep their order: b=2, a=1, b=3, c arrives as a=1,
    // b=2, b=3, c.
    p.UrlEncoded = std::vector<api::KeyValue>{{"b", "2"}, {"a", "1"}, {"b", "3"}, {"c", "a &c"}};
    Seen s = runAndSee(p);
    EXPECT_EQ(s.exactHeader("Content-Type"), c.contentType) << c.name;
    EXPECT_EQ(s.body, c.body) << c.name;
    EXPECT_FALSE(s.header("Transfer-Encoding").has_value()) << c.name;
    // Rows without a body leave the length open; the next test fixes it for an empty raw POST.
    if (!c.body.empty()) {
      EXPECT_EQ(s.exactHeader("Content-Length"), std::to_string(c.body.size())) << c.name;
    }
  }
}

// An empty raw body is still a body: it gets a content type and a length of zero, whereas mode
// "none" sends no content type.
TEST_F(LocalRun, EmptyRawPostDeclaresJSONAndZeroLength) {
  Seen s = runAndSee(payload("POST", "/e"));
  EXPECT_EQ(s.exactHeader("Content-Type"), "application/json");
  EXPECT_EQ(s.exactHeader("Content-Length"), "0");
  EXPECT_EQ(s.body, "");
}

// Placeholders in field values are filled in, a field with a blank name is skipped, and quotes and
// backslashes in names are escaped with a backslash. Unlike URL-encoded fields these keep the
// order given, and both "user" parts are sent.
TEST_F(LocalRun, FormDataOnTheWire) {
  api::RunPayload p = payload("POST", "/form");
  p.BodyMode = "form-data";
  p.FormData = std::vector<api::KeyValue>{
      {"user", "{{who}}"}, {"  ", "skipped"}, {"quo\"te\\d", "v"}, {"user", "again"}};
  Seen s = runAndSee(p, Map{{"who", "ann"}});
  auto type = s.exactHeader("Content-Type");
  ASSERT_TRUE(type);
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(type->starts_with(prefix)) << *type;
  std::string boundary = type->substr(prefix.size());
  ASSERT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
  // The expected body is built from the boundary found in the header, which proves that header and
  // body use the same one.
  EXPECT_EQ(s.body, "--" + boundary +
                        "\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nann"
                        "\r\n--" +
                        boundary +
                        "\r\nContent-Disposition: form-data; name=\"quo\\\"te\\\\d\"\r\n\r\nv"
                        "\r\n--" +
                        boundary +
                        "\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nagain"
                        "\r\n--" +
                        boundary + "--\r\n");

  // Each run draws a fresh boundary.
  target_->control("POST", "/__reset");
  Seen again = runAndSee(p, Map{{"who", "ann"}});
  EXPECT_NE(again.exactHeader("Content-Type"), type);
}

TEST_F(LocalRun, FormDataWithoutFieldsIsTheClosingLine) {
  EncodedBody empty =
      encodeFormData(prepareFields(std::vector<api::KeyValue>{{" ", "x"}}, std::nullopt), "B");
  EXPECT_EQ(empty.body, "\r\n--B--\r\n");
  EXPECT_EQ(empty.contentType, "multipart/form-data; boundary=B");
  EXPECT_EQ(encodeFormData(prepareFields(std::nullopt, std::nullopt), "B").body, "\r\n--B--\r\n");
}

// Names are sent in canonical form, x-api-KEY as X-Api-Key. The given content-type beats the one
// derived from the xml body type, and the later X-Dup replaces the first. The unknown placeholder
// leaves an empty name, and that header is dropped like the blank one. An empty value is sent.
TEST_F(LocalRun, HeadersCanonicalSubstitutedAndDeduplicated) {
  api::RunPayload p = payload("POST", "/h");
  p.Body = "{}";
  p.BodyType = "xml";
  p.Headers = std::vector<api::Header>{{"x-api-KEY", "{{key}}"}, {"content-type", "text/csv"},
                                       {"X-Dup", "first"},       {"X-Dup", "second"},
                                       {"{{missing}}", "gone"},  {"  ", "blank"},
                                       {"X-Empty", ""}};
  Seen s = runAndSee(p, Map{{"key", "k-1"}});
  EXPECT_EQ(s.exactHeader("X-Api-Key"), "k-1");
  EXPECT_EQ(s.exactHeader("Content-Type"), "text/csv");
  EXPECT_EQ(s.exactHeader("X-Dup"), "second");
  EXPECT_EQ(s.exactHeader("X-Empty"), "");
  // Searches by value, so a dropped header would be found under whatever name it travelled.
  for (const auto& [name, value] : s.headers) {
    EXPECT_NE(value, "gone") << name;
    EXPECT_NE(value, "blank") << name;
    EXPECT_NE(name, "content-type");
  }
}

// With variables given, an unknown placeholder becomes empty. Without variables no replacement
// takes place and the braces are sent.
TEST_F(LocalRun, PlaceholdersInURLAndBody) {
  api::RunPayload p = payload("PUT", "/items/{{id}}?q={{q}}");
  p.Body = "{\"id\": \"{{id}}\", \"unknown\": \"{{nope}}\"}";
  Seen s = runAndSee(p, Map{{"id", "42"}, {"q", "x"}});
  EXPECT_EQ(s.target, "/items/42?q=x");
  EXPECT_EQ(s.body, "{\"id\": \"42\", \"unknown\": \"\"}");

  // Without an environment the placeholders travel as typed.
  target_->control("POST", "/__reset");
  api::RunPayload plain = payload("POST", "/raw");
  plain.Body = "{{id}}";
  EXPECT_EQ(runAndSee(plain).body, "{{id}}");
}

TEST_F(LocalRun, ResponseCapture) {
  auto r = sendLocally(payload("GET", "/cookies"), std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(r->StatusText, "OK");
  EXPECT_EQ(r->Body, "cookies");
  EXPECT_EQ(r->Error, "");
  EXPECT_GE(r->DurationMs, 0);
  ASSERT_TRUE(r->Headers);
  EXPECT_EQ(r->Headers->at("Set-Cookie"), json::Value("a=1, b=2, c=3"));
  EXPECT_EQ(r->Headers->at("X-Mid"), json::Value("m"));
  EXPECT_EQ(r->Headers->at("Content-Length"), json::Value("7"));
  EXPECT_FALSE(r->Headers->contains("set-cookie"));
}

TEST_F(LocalRun, StatusTextComesFromTheTable) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {404, "Not Found"}, {418, "I'm a teapot"}, {299, ""}, {500, "Internal Server Error"}};
  for (const auto& c : cases) {
    auto r = sendLocally(payload("GET", "/status/" + std::to_string(c.status)), std::nullopt);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->StatusText, c.text);
  }
}

TEST_F(LocalRun, GzipAndRedirects) {
  auto r = sendLocally(payload("GET", "/respond?gzip=1&body=hello+hello+hello"), std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Body, "hello hello hello");
  ASSERT_TRUE(r->Headers);
  EXPECT_FALSE(r->Headers->contains("Content-Encoding"));

  auto moved = sendLocally(payload("POST", "/redirect/2"), std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->Status, 200);
  EXPECT_EQ(moved->Body, "done");
}

TEST_F(LocalRun, BlankURLFailsBeforeSending) {
  for (std::string u : {"", "   ", "\t\n", "{{base}}"}) {
    api::RunPayload p;
    p.URL = u;
    auto r = sendLocally(p, Map{{"other", "x"}});
    ASSERT_FALSE(r) << u;
    EXPECT_EQ(r.error().message, "url is required");
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(LocalRun, LeadingWhiteSpaceReachesTheHTTPLayer) {
  api::RunPayload p;
  p.URL = " " + url("/x");
  auto r = sendLocally(p, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("\" " + url("/x")), std::string::npos) << r.error().message;
}

TEST_F(LocalRun, IllegalHeaderRefusedAndNothingSent) {
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Inject", "a\r\nX-Evil: 1"}, {"X-Lf", "a\nb"}, {"Bad Name", "v"}}) {
    api::RunPayload p = payload("GET", "/never");
    p.Headers = std::vector<api::Header>{{name, value}};
    auto r = sendLocally(p, std::nullopt);
    ASSERT_FALSE(r) << name;
    EXPECT_FALSE(r.error().message.empty());
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(LocalRun, TimeoutBoundsTheWholeExchange) {
  api::RunPayload p = payload("GET", "/respond?delay=3000");
  p.TimeoutMs = 200;
  auto start = std::chrono::steady_clock::now();
  auto r = sendLocally(p, std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r);
  EXPECT_LT(took, 2500ms);
}

TEST_F(LocalRun, FailureMessagesMaskTheURLAsTheTraceDoes) {
  api::List<api::EnvironmentVariable> env = std::vector<api::EnvironmentVariable>{
      {.Key = "id", .Value = "s3cr3t-account", .Type = "", .IsSecret = true, .IsRevealed = false}};
  report::SecretValues secrets = report::SecretValues::fromVariables(env);
  api::RunPayload p =
      payload("GET", "/respond?delay=3000&api_key=k3y-in-query&q=1&acct=s3cr3t-account");
  p.TimeoutMs = 200;
  auto r = sendLocally(p, std::nullopt, secrets);
  ASSERT_FALSE(r);
  const std::string& message = r.error().message;
  EXPECT_NE(message.find("api_key=***"), std::string::npos) << message;
  EXPECT_NE(message.find("acct=***"), std::string::npos) << message;
  EXPECT_NE(message.find("q=1"), std::string::npos) << message;
  EXPECT_EQ(message.find("k3y-in-query"), std::string::npos) << message;
  EXPECT_EQ(message.find("s3cr3t-account"), std::string::npos) << message;
}

TEST_F(LocalRun, ResultCarriesTheRequestAsSent) {
  struct Case {
    const char* name;
    std::string mode;
  } cases[] = {{"raw", "raw"}, {"form", "form-data"}, {"URL-encoded", "x-www-form-urlencoded"}};
  for (const auto& c : cases) {
    target_->control("POST", "/__reset");
    api::RunPayload p = payload("POST", "/sent/{{id}}");
    p.BodyMode = c.mode;
    p.Body = "{\"id\": \"{{id}}\"}";
    p.FormData = std::vector<api::KeyValue>{{"id", "{{id}}"}};
    p.UrlEncoded = std::vector<api::KeyValue>{{"id", "{{id}}"}};
    exchange::PreparedRequest prepared = prepareRequest(p, Map{{"id", "42"}});
    const exchange::PreparedRequest expected = prepared;
    auto r = runLocal(std::move(prepared), report::SecretValues());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    // The body was lent to the exchange, not copied; the trace needs it back whole.
    EXPECT_EQ(r->request.url, expected.url) << c.name;
    EXPECT_EQ(r->request.body, expected.body) << c.name;
    EXPECT_EQ(r->request.fields, expected.fields) << c.name;
    EXPECT_EQ(r->request.headers, expected.headers) << c.name;
    EXPECT_EQ(r->request.contentType, expected.contentType) << c.name;
    std::vector<Seen> all = seen();
    ASSERT_EQ(all.size(), 1u) << c.name;
    EXPECT_EQ(all[0].target, "/sent/42") << c.name;
    if (c.mode == "raw") {
      EXPECT_EQ(all[0].body, r->request.body) << c.name;
    }
  }
}

// Nothing of one run is kept where another could see it: two in flight at once each get their
// own answer.
TEST_F(LocalRun, RunsInFlightTogether) {
  std::optional<Result<exchange::RunResult>> first, second;
  auto runOne = [](std::string body, std::optional<Result<exchange::RunResult>>& out) {
    api::RunPayload p = payload("GET", "/respond?delay=300&body=" + body);
    out.emplace(runLocal(prepareRequest(p, std::nullopt), report::SecretValues()));
  };
  std::thread a(runOne, "first", std::ref(first));
  std::thread b(runOne, "second", std::ref(second));
  a.join();
  b.join();
  ASSERT_TRUE(first && *first) << (first ? (*first).error().message : "");
  ASSERT_TRUE(second && *second) << (second ? (*second).error().message : "");
  EXPECT_EQ((*first)->response.Body, "first");
  EXPECT_EQ((*second)->response.Body, "second");
  EXPECT_EQ(seen().size(), 2u);
}

// Runs given one pool come over one connection; without, each opens its own.
TEST_F(LocalRun, RunsInTurnShareThePoolsConnections) {
  struct Case {
    std::string name;
    std::shared_ptr<net::Pool> pool;
    std::size_t connections;
  } cases[] = {
      {"no pool", nullptr, 2},
      {"one pool", std::make_shared<net::Pool>(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> peers;
    for (int i = 0; i < 2; ++i) {
      auto r = runLocal(prepareRequest(payload("GET", "/peer"), std::nullopt),
                        report::SecretValues(), {}, LocalLimits{.pool = c.pool});
      ASSERT_TRUE(r) << r.error().message;
      peers.insert(r->response.Body);
    }
    EXPECT_EQ(peers.size(), c.connections);
  }
}

// A reply without fields gives no map rather than an empty one. An empty value still takes part in
// the join, which leaves "Accept, Origin, " with its trailing separator.
TEST(FlattenHeaders, NoFieldsIsNoMap) {
  EXPECT_EQ(flattenHeaders({}), std::nullopt);
  auto one = flattenHeaders({{"Vary", {"Accept", "Origin", ""}}, {"X-One", {"1"}}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->at("Vary"), json::Value("Accept, Origin, "));
  EXPECT_EQ(one->at("X-One"), json::Value("1"));
}

// Codes without an entry give an empty text. That covers gaps such as 306 and 419 and numbers
// outside the range, including zero and negatives, so the lookup has to accept whatever integer it
// is given.
TEST(StatusText, Table) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{100, "Continue"},
               {103, "Early Hints"},
               {200, "OK"},
               {203, "Non-Authoritative Information"},
               {226, "IM Used"},
               {305, "Use Proxy"},
               {306, ""},
               {308, "Permanent Redirect"},
               {413, "Request Entity Too Large"},
               {414, "Request URI Too Long"},
               {416, "Requested Range Not Satisfiable"},
               {418, "I'm a teapot"},
               {419, ""},
               {421, "Misdirected Request"},
               {425, "Too Early"},
               {451, "Unavailable For Legal Reasons"},
               {499, ""},
               {505, "HTTP Version Not Supported"},
               {509, ""},
               {511, "Network Authentication Required"},
               {99, ""},
               {512, ""},
               {0, ""},
               {-200, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(statusText(c.code), c.text) << c.code;
  }
}

TEST(Methods, NormalizeAndBodyRule) {
  EXPECT_EQ(normalizeMethod("\xe2\x80\x83patch\t"), "PATCH");  // Unicode white space trimmed
  EXPECT_TRUE(shouldSendBody("delete"));
  EXPECT_TRUE(shouldSendBody("Put"));
  EXPECT_FALSE(shouldSendBody("OPTIONS"));
  // Letter case is ignored but white space is not, so an untrimmed method would lose its body
  // without an error.
  EXPECT_FALSE(shouldSendBody(" POST"));  // the caller normalises first
}

TEST(URLEncodedBody, OrderAndEscaping) {
  EncodedBody b = encodeURLEncoded(prepareFields(
      std::vector<api::KeyValue>{
          {"b", "2"}, {"a", "1"}, {"b", "3"}, {"c", "a &c"}, {" ", "x"}, {"\xc3\xa9 x", "~-_."}},
      std::nullopt));
  EXPECT_EQ(b.body, "a=1&b=2&b=3&c=a+%26c&%C3%A9+x=~-_.");
  EXPECT_EQ(b.contentType, "application/x-www-form-urlencoded");
  EncodedBody none = encodeURLEncoded(prepareFields(std::nullopt, std::nullopt));
  EXPECT_EQ(none.body, "");
  EXPECT_EQ(none.contentType, "application/x-www-form-urlencoded");
}

// The comparison folds letters beyond ASCII, as the accented pair shows. Spaces are part of the
// name, so the padded one is not found under its plain form, and a header with an empty value
// still counts as present.
TEST(PreparedHeaders, HasHeaderIgnoresCase) {
  PreparedHeaders h = prepareHeaders(
      std::vector<api::Header>{{" Content-type ", "x"}, {"\xc3\x89tag", "1"}}, std::nullopt);
  EXPECT_EQ(h.size(), 2u);
  EXPECT_TRUE(h.contains(" Content-type "));  // names are not trimmed
  EXPECT_FALSE(hasHeader(h, "Content-Type"));
  EXPECT_TRUE(hasHeader(h, "\xc3\xa9TAG"));
  EXPECT_TRUE(
      hasHeader(prepareHeaders(std::vector<api::Header>{{"CONTENT-TYPE", ""}}, std::nullopt),
                "Content-Type"));
}

}  // namespace
}  // namespace kelvast::run
