// The HTTP layer against tests/service/target.py, which records every request byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/gzip.h"
#include "net/http.h"
#include "net/pool.h"
#include "target_server.h"

#ifdef _WIN32
#include <tlhelp32.h>
#endif

namespace kelvast::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testutil::control;
using testutil::kServiceDir;
using ServerProcess = testutil::TargetProcess;
using Seen = testutil::SeenRequest;
using testutil::seenRequests;

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char byte : s) {
    auto c = static_cast<unsigned char>(byte);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Sets and unsets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        testutil::setEnvironment(it->first, *it->second);
      } else {
        testutil::setEnvironment(it->first, std::nullopt);
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    testutil::setEnvironment(name, value);
  }
  void unset(const std::string& name) {
    save(name);
    testutil::setEnvironment(name, std::nullopt);
  }

 private:
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// A request; a body given means one is sent.
Request makeRequest(std::string method, std::string url, Fields headers = {},
                    std::optional<std::string> body = std::nullopt) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.hasBody = body.has_value();
  r.body = body.value_or("");
  return r;
}

Options withTotalTimeout(std::chrono::milliseconds limit) {
  Options o;
  o.totalTimeout = limit;
  return o;
}

// A fault that leaves client and server waiting on each other fails the test instead of hanging.
Options guarded() {
  return withTotalTimeout(10s);
}

const std::vector<std::string>* findValues(const Response& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return &h.values;
  }
  return nullptr;
}

// The text compressed as a server would send it: gzip (windowBits 16 + 15) or zlib (15).
std::string compressed(std::string_view text, int windowBits) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
std::string gzipOf(std::string_view text) {
  return compressed(text, 16 + MAX_WBITS);
}

// A JSON string whose characters U+0000..U+00FF stand for the bytes, as the target's raw mode
// takes them.
std::string jsonBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char byte : bytes) {
    auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

// A whole HTTP/1.1 answer: status line, the header lines given (each ending in CR LF), the
// blank line and the body.
std::string rawAnswer(std::string_view fields, std::string_view body,
                      std::string_view statusLine = "HTTP/1.1 200 OK") {
  return std::string(statusLine) + "\r\n" + std::string(fields) + "\r\n" + std::string(body);
}

std::string lengthField(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n";
}

// How many threads this process runs now.
int threadCount() {
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
#else
  int count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    ++count;
  }
  return ec ? -1 : count;
#endif
}

// Sends GET to the URL (a target's /peer) from n clients one after another, each gone before the
// next is made, through the pool when one is given; returns how many connections they came over.
std::size_t connectionsInTurn(const std::string& peerURL, int n,
                              const std::shared_ptr<Pool>& pool) {
  std::set<std::string> peers;
  for (int i = 0; i < n; ++i) {
    Options options = withTotalTimeout(10s);
    options.pool = pool;
    Client client(options);
    auto r = client.send(makeRequest("GET", peerURL));
    EXPECT_TRUE(r.has_value()) << r.error().message;
    if (r) peers.insert(r->body);
  }
  return peers.size();
}

// Sends GET to the URL from n clients on n threads at once, all through one pool; returns what
// each got: the status and body, or the error.
std::vector<std::string> sendTogether(const std::string& u, int n) {
  auto pool = std::make_shared<Pool>();
  std::vector<std::string> outcomes(static_cast<std::size_t>(n));
  std::vector<std::thread> threads;
  for (std::string& out : outcomes) {
    threads.emplace_back([&pool, &out, &u] {
      Options options = withTotalTimeout(60s);
      options.pool = pool;
      Client client(options);
      auto r = client.send(makeRequest("GET", u));
      out = r ? std::to_string(r->status) + " " + r->body : r.error().message;
    });
  }
  for (std::thread& t : threads)
    t.join();
  return outcomes;
}

// One exchange as its caller sees it: the answer or the error, and what the layer told of each hop.
std::string outcome(const Options& base, const std::shared_ptr<Pool>& pool,
                    const Request& request) {
  std::string notes;
  Options options = base;
  options.pool = pool;
  options.onExchange = [&notes](const ExchangeNote& n) {
    notes += n.method + " " + n.url + " " + std::to_string(n.status) + " [" + n.error + "] " +
             std::to_string(n.bodyBytes) + "\n";
  };
  Client client(options);
  auto r = client.send(request);
  std::string out =
      r ? std::to_string(r->status) + " " + r->body
        : "kind " + std::to_string(static_cast<int>(r.error().kind)) + ": " + r.error().message;
  return out + "\n" + notes;
}

TEST(CanonicalHeaderKey, Table) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"x-api-KEY", "X-Api-Key"},
      {"WWW-AUTHENTICATE", "Www-Authenticate"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"x_y", "X_y"},
      {"", ""},
      {"x y", "x y"},  // not a token: left for the send to refuse
      {"x-\xc3\xa9t\xc3\xa9", "x-\xc3\xa9t\xc3\xa9"},
      {"bad:name", "bad:name"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canonicalHeaderKey(c.in), c.out) << c.in;
}

class NetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess;
    server_->start({});
  }
  static void TearDownTestSuite() {
    server_->stop();
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_GT(server_->port(), 0) << "target.py did not start";
    control(port(), "POST", "/__reset");
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                             "no_proxy", "ALL_PROXY", "all_proxy"}) {
      env_.unset(name);
    }
  }

  static int port() { return server_->port(); }
  static std::string url(std::string_view path, std::string_view host = "127.0.0.1") {
    return "http://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
  }
  static std::vector<Seen> seen() { return seenRequests(port()); }

  // Makes the target answer requests for path with exactly these bytes, then close.
  static void answerRaw(const std::string& path, std::string_view bytes) {
    control(port(), "POST", "/__script",
            "{\"path\": " + jsonBytes(path) + ", \"raw\": " + jsonBytes(bytes) + "}");
  }

  static Result<Response> get(const std::string& u,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    Client client(guarded());
    return client.send(makeRequest("GET", u, std::move(headers)));
  }

  ScopedEnv env_;
  static inline ServerProcess* server_ = nullptr;
};

TEST_F(NetTest, RedirectMethodAndBodyFollowStatus) {
  struct Case {
    int status;
    std::string method;
    std::string nextMethod;
    bool bodyKept;
  } cases[] = {
      {301, "POST", "GET", false},   {302, "POST", "GET", false},   {303, "PUT", "GET", false},
      {302, "DELETE", "GET", false}, {303, "HEAD", "HEAD", false},  {307, "POST", "POST", true},
      {308, "PUT", "PUT", true},     {307, "PATCH", "PATCH", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    control(port(), "POST", "/__reset");
    Client client(guarded());
    auto r = client.send(
        makeRequest(c.method, url("/redirect/1?code=" + std::to_string(c.status)),
                    {{"Content-Type", "text/plain"}},
                    c.method == "HEAD" ? std::nullopt : std::optional<std::string>("payload")));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    auto log = seen();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, c.nextMethod);
    EXPECT_EQ(log[1].target, "/redirect/0?code=" + std::to_string(c.status));
    EXPECT_EQ(log[1].body, c.bodyKept ? "payload" : "");
    EXPECT_EQ(log[1].header("Content-Length"),
              c.bodyKept ? std::optional<std::string>("7") : std::nullopt);
  }
}

TEST_F(NetTest, TenRedirectsAreFollowedTheEleventhFails) {
  auto ok = get(url("/redirect/10"));
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "done");
  EXPECT_EQ(seen().size(), 11u);

  auto tooMany = get(url("/redirect/11"));
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error().message,
            "Get \"" + url("/redirect/1") + "\": stopped after 10 redirects");
}

TEST_F(NetTest, RedirectWithoutLocationIsTheResponse) {
  auto r = get(url("/respond?status=302&body=nowhere"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "nowhere");
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(NetTest, RelativeLocationResolvesAgainstCurrentURL) {
  std::string p = std::to_string(port());
  struct Case {
    std::string location, landedTarget, landedHost;
  } cases[] = {
      {"landing?x=1", "/dir/sub/landing?x=1", "127.0.0.1:" + p},
      {"../up/./there", "/dir/up/there", "127.0.0.1:" + p},
      {"/abs/path", "/abs/path", "127.0.0.1:" + p},
      {"?q=2", "/dir/sub/respond?q=2", "127.0.0.1:" + p},
      {"//localhost:" + p + "/other", "/other", "localhost:" + p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    control(port(), "POST", "/__reset");
    auto r = get(url("/dir/sub/respond?status=302&location=" + queryEscape(c.location)));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    auto log = seen();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].target, c.landedTarget);
    EXPECT_EQ(log[1].header("Host"), c.landedHost);
  }
}

TEST_F(NetTest, RequestTargetIsSentAsGiven) {
  ASSERT_TRUE(get(url("/a/../b/./c?x=%2F&y")).has_value());
  auto log = seen();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/a/../b/./c?x=%2F&y");
}

TEST_F(NetTest, CredentialsStayWithTheFirstHost) {
  std::string p = std::to_string(port());
  std::string backHome = "http://127.0.0.1:" + p + "/landing";
  struct Case {
    std::string name;
    std::string location;
    bool kept;
  } cases[] = {
      {"same host, relative", "/landing", true},
      {"same host, absolute", backHome, true},
      {"other host", "http://localhost:" + p + "/landing", false},
      {"other host and back",
       "http://localhost:" + p + "/respond?status=302&location=" + queryEscape(backHome), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control(port(), "POST", "/__reset");
    auto r = get(url("/respond?status=302&location=" + queryEscape(c.location)),
                 {{"Authorization", "Bearer secret"},
                  {"Cookie", "session=1"},
                  {"Proxy-Authorization", "Basic x"},
                  {"X-Keep", "yes"}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto log = seen();
    ASSERT_GE(log.size(), 2u);
    const Seen& landed = log.back();
    EXPECT_EQ(landed.target, "/landing");
    EXPECT_EQ(landed.header("X-Keep"), "yes");
    EXPECT_EQ(landed.header("Authorization").has_value(), c.kept);
    EXPECT_EQ(landed.header("Cookie").has_value(), c.kept);
    EXPECT_EQ(landed.header("Proxy-Authorization").has_value(), c.kept);
  }
}

TEST_F(NetTest, CallerHostFieldStaysWithTheFirstServer) {
  std::string p = std::to_string(port());
  struct Case {
    std::string location, landedHost;
  } cases[] = {
      {"/landing", "alias.test"},
      {"http://localhost:" + p + "/landing", "localhost:" + p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    control(port(), "POST", "/__reset");
    auto r = get(url("/respond?status=307&location=" + queryEscape(c.location)),
                 {{"host", "alias.test"}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto log = seen();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("Host"), "alias.test");
    EXPECT_EQ(log[1].header("Host"), c.landedHost);
    EXPECT_EQ(log[1].count("Host"), 1);
  }
}

TEST_F(NetTest, HeaderNamesAreCanonicalAndLaterFieldsReplaceEarlier) {
  auto r = get(url("/x"), {{"x-api-KEY", "k"},
                           {"x-id", "1"},
                           {"content-TYPE", "text/plain"},
                           {"X-ID", "2"},
                           {"X-Empty", ""},
                           {"X-Blank", "  "},
                           {"X-Padded", " \tv "}});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto log = seen();
  ASSERT_EQ(log.size(), 1u);
  const std::string& raw = log[0].raw;
  EXPECT_NE(raw.find("\r\nX-Api-Key: k\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nX-Id: 2\r\n"), std::string::npos) << raw;
  EXPECT_EQ(log[0].count("X-Id"), 1);
  EXPECT_EQ(log[0].header("X-Empty"), "");
  EXPECT_EQ(log[0].header("X-Blank"), "");
  EXPECT_NE(raw.find("\r\nX-Padded: v\r\n"), std::string::npos) << raw;
}

TEST_F(NetTest, IllegalHeaderFieldsFailBeforeAnythingIsSent) {
  struct Case {
    std::string name, value, cause;
  } cases[] = {
      {"X-A", "a\r\nX-Injected: 1", "invalid header field value for \"X-A\""},
      {"x-a", "a\nb", "invalid header field value for \"X-A\""},
      {"X-A", std::string("a\0b", 3), "invalid header field value for \"X-A\""},
      {"x y", "v", "invalid header field name \"x y\""},
      {"X-A\r\nX-B", "v", "invalid header field name \"X-A\\r\\nX-B\""},
      {"", "v", "invalid header field name \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    Client client(guarded());
    auto r = client.send(makeRequest("POST", url("/x"), {{"X-Fine", "1"}, {c.name, c.value}}, "b"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Post \"" + url("/x") + "\": " + c.cause);
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(NetTest, OnlyTheLayersOwnFieldsAreAdded) {
  // Large enough that libcurl would otherwise announce Expect: 100-continue.
  std::string big(1536 * 1024, 'x');
  Client client(guarded());
  auto r = client.send(makeRequest("POST", url("/x"), {}, big));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto get = client.send(makeRequest("GET", url("/y")));
  ASSERT_TRUE(get.has_value()) << get.error().message;

  auto log = seen();
  ASSERT_EQ(log.size(), 2u);
  auto sorted = [](std::vector<std::string> v) {
    std::ranges::sort(v);
    return v;
  };
  EXPECT_EQ(sorted(log[0].names()),
            sorted({"Host", "User-Agent", "Accept-Encoding", "Content-Length"}));
  EXPECT_EQ(log[0].body.size(), big.size());
  EXPECT_EQ(sorted(log[1].names()), sorted({"Host", "User-Agent", "Accept-Encoding"}));
  // One client keeps its connection for the next exchange.
  EXPECT_EQ(log[0].peerPort, log[1].peerPort);
}

TEST_F(NetTest, UserAgentDefaultsUnlessTheCallerSetsOne) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string sent;
  } cases[] = {
      {{}, std::string(kDefaultUserAgent)},
      {{{"user-agent", "custom/1"}}, "custom/1"},
  };
  for (const auto& c : cases) {
    control(port(), "POST", "/__reset");
    ASSERT_TRUE(get(url("/x"), c.headers).has_value());
    auto log = seen();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("User-Agent"), c.sent);
    EXPECT_EQ(log[0].count("User-Agent"), 1);
  }
}

TEST_F(NetTest, GzipIsDecodedOnlyWhenTheLayerAskedForIt) {
  const std::string path = "/respond?gzip=1&body=hello%20gzip";
  auto decoded = get(url(path));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->body, "hello gzip");
  EXPECT_EQ(findValues(*decoded, "Content-Encoding"), nullptr);
  EXPECT_EQ(findValues(*decoded, "Content-Length"), nullptr);

  auto raw = get(url(path), {{"accept-encoding", "gzip"}});
  ASSERT_TRUE(raw.has_value()) << raw.error().message;
  EXPECT_TRUE(raw->body.starts_with("\x1f\x8b")) << raw->body;
  ASSERT_NE(findValues(*raw, "Content-Encoding"), nullptr);
  EXPECT_EQ(findValues(*raw, "Content-Encoding")->front(), "gzip");
  ASSERT_NE(findValues(*raw, "Content-Length"), nullptr);

  // A plain answer keeps its length even though gzip was offered.
  auto plain = get(url("/respond?body=abc"));
  ASSERT_TRUE(plain.has_value());
  ASSERT_NE(findValues(*plain, "Content-Length"), nullptr);
  EXPECT_EQ(findValues(*plain, "Content-Length")->front(), "3");

  ASSERT_TRUE(get(url(path), {{"Range", "bytes=0-"}}).has_value());
  Client client(guarded());
  ASSERT_TRUE(client.send(makeRequest("HEAD", url(path))).has_value());
  auto log = seen();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(log[1].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(log[1].count("Accept-Encoding"), 1);
  EXPECT_EQ(log[3].header("Accept-Encoding"), std::nullopt) << "Range asks for raw bytes";
  EXPECT_EQ(log[4].header("Accept-Encoding"), std::nullopt) << "HEAD has no body to decode";
}

TEST_F(NetTest, GzipBodiesDecodeWhole) {
  std::string big;
  for (std::uint64_t i = 0; big.size() < 3u << 20; ++i)
    big += "line " + std::to_string(i * 7919 % 100003) + "\n";
  struct Case {
    std::string name, statusLine, body, decoded;
  } cases[] = {
      {"larger than any buffer", "HTTP/1.1 200 OK", gzipOf(big), big},
      {"members back to back", "HTTP/1.1 200 OK", gzipOf("first ") + gzipOf("second"),
       "first second"},
      {"an error status", "HTTP/1.1 404 Not Found", gzipOf("missing"), "missing"},
      {"labelled but empty", "HTTP/1.1 200 OK", "", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = "/gz/" + std::to_string(i);
    answerRaw(path,
              rawAnswer("Content-Encoding: gzip\r\n" + lengthField(c.body), c.body, c.statusLine));
    auto r = get(url(path));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->body == c.decoded) << r->body.size() << " bytes";
    EXPECT_EQ(findValues(*r, "Content-Encoding"), nullptr);
    EXPECT_EQ(findValues(*r, "Content-Length"), nullptr);
  }
}

TEST_F(NetTest, GzipBodyThatDoesNotDecodeIsAnError) {
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "row " + std::to_string(i) + "\n";
  const std::string gz = gzipOf(text);
  std::string wrongSum = gz;
  wrongSum[wrongSum.size() - 8] ^= 1;  // the CRC-32 in the trailer
  struct Case {
    std::string name, body, cause;
  } cases[] = {
      {"cut in half", gz.substr(0, gz.size() / 2), "gzip body is truncated"},
      {"trailer cut", gz.substr(0, gz.size() - 3), "gzip body is truncated"},
      {"header only", gz.substr(0, 10), "gzip body is truncated"},
      {"checksum wrong", wrongSum, "gzip body is corrupt: incorrect data check"},
      {"not gzip at all", "plain text", "gzip body is corrupt: incorrect header check"},
      {"junk after the stream", gz + "junk", "gzip body is corrupt: incorrect header check"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = "/gz/" + std::to_string(i);
    answerRaw(path, rawAnswer("Content-Encoding: gzip\r\n" + lengthField(c.body), c.body));
    auto r = get(url(path));
    ASSERT_FALSE(r.has_value()) << r->body.size() << " bytes: " << r->body.substr(0, 40);
    EXPECT_EQ(r.error().message, "Get \"" + url(path) + "\": " + c.cause);
  }

  // A redirect's body is never read, so a broken one does not stop the exchange.
  std::string cut = gz.substr(0, gz.size() / 2);
  answerRaw("/gz/moved", rawAnswer("Location: /respond?body=landed\r\nContent-Encoding: gzip\r\n" +
                                       lengthField(cut),
                                   cut, "HTTP/1.1 302 Found"));
  auto moved = get(url("/gz/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(moved->body, "landed");
}

TEST_F(NetTest, BodiesPastTheLimitStopTheExchange) {
  // Repeat and endless make the target send this text many times over.
  const std::string text(256, 'z');
  struct Case {
    std::string name, query;
    std::uint64_t limit;
    std::optional<std::size_t> size;  // the body's size when it is within the limit
  } cases[] = {
      {"exactly the limit", "repeat=64", 16 << 10, 16 << 10},
      {"one byte past it", "repeat=64", (16 << 10) - 1, std::nullopt},
      {"endless", "endless=1", 1 << 20, std::nullopt},
      {"gzip: the limit holds what it inflates to", "gzip=1&repeat=64", 16 << 10, 16 << 10},
      // A 40 MB body whose few kilobytes on the wire are far below the limit.
      {"gzip bomb", "gzip=1&repeat=163840", 1 << 20, std::nullopt},
      {"endless gzip", "gzip=1&endless=1", 1 << 20, std::nullopt},
      {"limit zero, empty body", "body=", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path =
        "/respond?" + (c.query.starts_with("body=") ? c.query : "body=" + text + "&" + c.query);
    Options options = guarded();
    options.maxBody = c.limit;
    Client client(options);
    auto r = client.send(makeRequest("GET", url(path)));
    if (c.size) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->body.size(), *c.size);
    } else {
      ASSERT_FALSE(r.has_value()) << r->body.size() << " bytes";
      EXPECT_EQ(r.error().message, "Get \"" + url(path) +
                                       "\": response body too large (more than " +
                                       describeByteSize(c.limit) + ")");
    }
  }
}

TEST_F(NetTest, TheBodyLimitComesFromTheEnvironment) {
  const std::string path = "/respond?body=" + queryEscape(std::string(1024, 'z')) + "&repeat=2";
  struct Case {
    std::optional<std::string> value;
    bool fits;
  } cases[] = {
      {std::nullopt, true}, {"", true}, {"2k", true}, {"2047", false}, {"1K", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    if (c.value) {
      env_.set(kMaxBodyVariable, *c.value);
    } else {
      env_.unset(kMaxBodyVariable);
    }
    Client client(guarded());
    auto r = client.send(makeRequest("GET", url(path)));
    EXPECT_EQ(r.has_value(), c.fits) << (r ? "fits" : r.error().message);
  }

  // A value that is not a size is refused before anything is sent, whichever request it is.
  control(port(), "POST", "/__reset");
  for (std::string bad : {"lots", "1T", "1.5M", "-1", "M", "18446744073709551616"}) {
    SCOPED_TRACE(bad);
    env_.set(kMaxBodyVariable, bad);
    Client client(guarded());
    auto r = client.send(makeRequest("GET", url("/anything")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "KELVAST_MAX_BODY is not a size: \"" + bad +
                                     "\" (give a number of bytes, or one followed by K, M or G, "
                                     "such as 512M)");
  }
  EXPECT_TRUE(seen().empty());
}

TEST(GzipDecoder, StopsInflatingOneBytePastItsLimit) {
  // 16 MB of zeros in about 16 KB: whole, one piece holds far more than the limit.
  const std::string bomb = gzipOf(std::string(16u << 20, '\0'));
  struct Case {
    std::string name;
    std::uint64_t limit;
    std::size_t pieceSize;
  } cases[] = {
      {"in one piece", 1000, bomb.size()},
      {"in small pieces", 1000, 7},
      {"a limit past the output step", (1u << 20) + 3, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GzipDecoder decoder(c.limit);
    std::string out;
    Status fed;
    for (std::size_t at = 0; at < bomb.size() && fed; at += c.pieceSize)
      fed = decoder.feed(std::string_view(bomb).substr(at, c.pieceSize), out);
    ASSERT_FALSE(fed.has_value());
    EXPECT_TRUE(decoder.overLimit());
    EXPECT_EQ(out.size(), c.limit + 1);
    EXPECT_FALSE(decoder.feed("more", out).has_value());
    EXPECT_EQ(out.size(), c.limit + 1);
  }

  // Up to the limit exactly is no fault.
  const std::string text = "within the limit";
  GzipDecoder decoder(text.size());
  std::string out;
  ASSERT_TRUE(decoder.feed(gzipOf(text), out).has_value());
  EXPECT_TRUE(decoder.finish().has_value());
  EXPECT_FALSE(decoder.overLimit());
  EXPECT_EQ(out, text);
}

TEST(ByteSize, ParsedAsKelvastMaxBodyTakesIt) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"1536", 1536},
      {"1k", 1024},
      {"1K", 1024},
      {"3M", 3u << 20},
      {"3m", 3u << 20},
      {"1G", std::uint64_t{1} << 30},
      {"16G", std::uint64_t{16} << 30},
      {"18446744073709551615", UINT64_MAX},
      {"17179869183G", std::uint64_t{17179869183} << 30},
      {"17179869184G", std::nullopt},  // 2^64 bytes
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"1KB", std::nullopt},
      {"1T", std::nullopt},
      {" 1M", std::nullopt},
      {"1M ", std::nullopt},
      {"+1", std::nullopt},
      {"1.5M", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseByteSize(c.text), c.bytes) << c.text;
}

TEST(ByteSize, DescribedInTheLargestUnitWithoutOverstating) {
  struct Case {
    std::uint64_t bytes;
    std::string_view text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1 KB"},
      {1500, "1.4 KB"},  // 1.46: cut, not rounded up
      {1024 * 1023 + 1023, "1023.9 KB"},
      {1 << 20, "1 MB"},
      {(1 << 20) + 1, "1 MB"},
      {(5 << 20) / 2, "2.5 MB"},
      {std::uint64_t{1} << 30, "1024 MB"},
      {std::uint64_t{16} << 30, "16384 MB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describeByteSize(c.bytes), c.text) << c.bytes;
}

TEST_F(NetTest, CodingsOtherThanGzipPassThroughAsReceived) {
  struct Case {
    std::string coding, body;
  } cases[] = {
      {"deflate", compressed("hello deflate", MAX_WBITS)},
      {"br", std::string("\x0b\x02\x80hello\x03", 9)},
      {"utf-8", "hello"},
      {"x-made-up", "hello"},
      {"gzip, br", gzipOf("stacked")},
      {"identity", "hello"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.coding);
    std::string path = "/coded/" + std::to_string(i);
    answerRaw(path,
              rawAnswer("Content-Encoding: " + c.coding + "\r\n" + lengthField(c.body), c.body));
    auto r = get(url(path));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->body == c.body) << r->body;
    ASSERT_NE(findValues(*r, "Content-Encoding"), nullptr);
    EXPECT_EQ(*findValues(*r, "Content-Encoding"), std::vector<std::string>{c.coding});
    ASSERT_NE(findValues(*r, "Content-Length"), nullptr);
    EXPECT_EQ(*findValues(*r, "Content-Length"),
              std::vector<std::string>{std::to_string(c.body.size())});
  }
}

TEST_F(NetTest, AmbiguousContentLengthIsRefused) {
  struct Case {
    std::string fields, cause;
  } cases[] = {
      {"Content-Length: 3\r\nContent-Length: 5\r\n",
       "response has conflicting Content-Length values \"3\" and \"5\""},
      {"Content-Length: 5\r\nX-Between: 1\r\ncontent-length: 3\r\n",
       "response has conflicting Content-Length values \"5\" and \"3\""},
      {"Content-Length: 5, 3\r\n",
       "response has conflicting Content-Length values \"5\" and \"3\""},
      {"Content-Length: 99999999999999999999999\r\n",
       "response has an out-of-range Content-Length \"99999999999999999999999\""},
      {"Content-Length: 9223372036854775808\r\n",
       "response has an out-of-range Content-Length \"9223372036854775808\""},
      {"Content-Length: 5x\r\n", "response has an invalid Content-Length \"5x\""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.fields);
    std::string path = "/framing/" + std::to_string(i);
    answerRaw(path, rawAnswer(c.fields, "hello"));
    auto r = get(url(path));
    ASSERT_FALSE(r.has_value()) << r->body;
    EXPECT_EQ(r.error().message, "Get \"" + url(path) + "\": " + c.cause);
  }

  // The same length said twice is no ambiguity; it is reported once.
  for (std::string fields :
       {"Content-Length: 5\r\nContent-Length: 5\r\n", "Content-Length: 5, 5\r\n"}) {
    SCOPED_TRACE(fields);
    answerRaw("/same", rawAnswer(fields, "hello"));
    auto r = get(url("/same"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, "hello");
    ASSERT_NE(findValues(*r, "Content-Length"), nullptr);
    EXPECT_EQ(*findValues(*r, "Content-Length"), std::vector<std::string>{"5"});
    control(port(), "POST", "/__reset");
  }
}

TEST_F(NetTest, ChunkedFramingAndTrailersStayOutOfTheHeaders) {
  const std::string trailers = "X-Sum: 1\r\nSet-Cookie: late=1\r\n\r\n";
  struct Case {
    std::string name, fields, chunks, body;
  } cases[] = {
      {"with a body", "", "5\r\nhello\r\n0\r\n" + trailers, "hello"},
      {"empty body", "", "0\r\n" + trailers, ""},
      {"a length beside the chunks", "Content-Length: 99\r\n", "2\r\nhi\r\n0\r\n" + trailers, "hi"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = "/chunked/" + std::to_string(i);
    answerRaw(path, rawAnswer("Transfer-Encoding: chunked\r\nTrailer: X-Sum, Set-Cookie\r\n" +
                                  c.fields + "X-Kept: yes\r\n",
                              c.chunks));
    auto r = get(url(path));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, c.body);
    std::vector<std::string> names;
    for (const auto& h : r->headers)
      names.push_back(h.name);
    EXPECT_EQ(names, std::vector<std::string>{"X-Kept"});
  }
}

TEST_F(NetTest, OversizedResponseHeadersSaySo) {
  std::string manyLines;
  for (int i = 0; i < 400; ++i)
    manyLines += "X-Field-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  struct Case {
    std::string name, answer;
  } cases[] = {
      {"one 110 KB line",
       rawAnswer("X-Big: " + std::string(110 * 1024, 'v') + "\r\nContent-Length: 2\r\n", "ok")},
      {"400 KB of lines", rawAnswer(manyLines + "Content-Length: 2\r\n", "ok")},
      {"an interim response's",
       rawAnswer("", "", "HTTP/1.1 103 Early Hints\r\nLink: </a>") +
           rawAnswer("X-Big: " + std::string(110 * 1024, 'v') + "\r\n", "")},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = "/big/" + std::to_string(i);
    answerRaw(path, c.answer);
    auto r = get(url(path));
    ASSERT_FALSE(r.has_value()) << r->body;
    EXPECT_EQ(r.error().message, "Get \"" + url(path) + "\": response header too large");
  }
}

TEST_F(NetTest, BodiesDeclareTheirLength) {
  struct Case {
    std::string method;
    std::string body;
    bool hasBody;
    std::optional<std::string> length;
  } cases[] = {
      {"POST", "abc", true, "3"},
      {"PUT", "", true, "0"},
      {"PATCH", "{\"a\":1}", true, "7"},
      {"DELETE", "", false, std::nullopt},
      {"GET", "ignored", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    control(port(), "POST", "/__reset");
    Client client(guarded());
    Request request = makeRequest(c.method, url("/x"), {{"Transfer-Encoding", "chunked"}});
    request.body = c.body;
    request.hasBody = c.hasBody;
    auto r = client.send(request);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto log = seen();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.method);
    EXPECT_EQ(log[0].header("Content-Length"), c.length);
    EXPECT_EQ(log[0].header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(log[0].body, c.hasBody ? c.body : "");
  }
}

TEST_F(NetTest, RepeatedResponseFieldsAreGroupedInArrivalOrder) {
  auto r = get(url("/cookies"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  std::vector<std::string> names;
  for (const auto& h : r->headers)
    names.push_back(h.name);
  auto cookie = std::ranges::find(names, "Set-Cookie");
  auto mid = std::ranges::find(names, "X-Mid");
  ASSERT_NE(cookie, names.end());
  ASSERT_NE(mid, names.end());
  EXPECT_LT(cookie, mid);
  EXPECT_EQ(std::ranges::count(names, "Set-Cookie"), 1);
  EXPECT_EQ(*findValues(*r, "Set-Cookie"), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
}

TEST_F(NetTest, ResponseFieldsComeFromTheFinalResponseOnly) {
  struct Case {
    std::string name, path, earlierField;
  } cases[] = {
      {"redirect hop", "/respond?status=302&header=X-Hop:first&location=/cookies", "X-Hop"},
      {"interim response", "/respond?early_hints=1&body=cookies&header=X-Mid:m", "Link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = get(url(c.path));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(findValues(*r, c.earlierField), nullptr);
    EXPECT_EQ(findValues(*r, "Location"), nullptr);
    ASSERT_NE(findValues(*r, "X-Mid"), nullptr);
    EXPECT_EQ(r->body, "cookies");
  }
}

TEST_F(NetTest, TotalTimeoutCoversWaitingReadingAndAllHops) {
  std::string slowSecondHop = "/respond?delay=200&body=late";
  struct Case {
    std::string name, path;
  } cases[] = {
      {"slow answer", "/respond?delay=3000"},
      {"slow body", "/respond?body_delay=3000&body=late"},
      {"two hops, each within the limit",
       "/respond?delay=200&status=302&location=" + queryEscape(slowSecondHop)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(withTotalTimeout(300ms));
    auto started = std::chrono::steady_clock::now();
    auto r = client.send(makeRequest("GET", url(c.path)));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("Get \"" + url("")));
    EXPECT_TRUE(r.error().message.ends_with(": timed out after 300 ms")) << r.error().message;
    EXPECT_LT(took, 2s);
  }
  Client client(withTotalTimeout(300ms));
  auto fast = client.send(makeRequest("GET", url("/respond?delay=50")));
  EXPECT_TRUE(fast.has_value());
}

// Callers act on the kind (the exit status, retries), so every road out of the layer carries one.
TEST_F(NetTest, FailuresSayWhatKindTheyAre) {
  struct Case {
    std::string name, url;
    ErrorKind kind;
    std::chrono::milliseconds limit = 10s;
  } cases[] = {
      {"URL that does not parse", "http://[::1", ErrorKind::Usage},
      {"control character", url("/x\r\nX: 1"), ErrorKind::Usage},
      {"unsupported scheme", "ftp://127.0.0.1/x", ErrorKind::Usage},
      {"connection refused", "http://127.0.0.1:1/x", ErrorKind::Network},
      {"too many redirects", url("/redirect/11"), ErrorKind::Network},
      {"body past the limit", url("/respond?body=zz&endless=1"), ErrorKind::TooLarge},
      {"gzip bomb past the limit", url("/respond?body=zz&gzip=1&endless=1"), ErrorKind::TooLarge},
      {"no answer in time", url("/respond?delay=3000"), ErrorKind::Timeout, 200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = withTotalTimeout(c.limit);
    options.maxBody = 1 << 20;
    Client client(options);
    auto r = client.send(makeRequest("GET", c.url));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
  }
}

TEST_F(NetTest, ProxiesComeFromTheEnvironmentInEitherCase) {
  std::string p = std::to_string(port());
  std::string proxy = "http://127.0.0.1:" + p;
  // The target as a proxy passes names under .example on to itself, and a direct request finds
  // it at a pinned address: no name is ever looked up.
  std::string dest = url("/via", "proxied.example");
  Options options = guarded();
  options.pinnedAddresses = {"proxied.example:" + p + ":127.0.0.1"};
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> vars;
    bool proxied;
  } cases[] = {
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy}}, true},
      {"http_proxy", {{"http_proxy", proxy}}, true},
      {"NO_PROXY", {{"HTTP_PROXY", proxy}, {"NO_PROXY", "proxied.example"}}, false},
      {"no_proxy", {{"HTTP_PROXY", proxy}, {"no_proxy", ".example"}}, false},
      {"NO_PROXY for another host", {{"HTTP_PROXY", proxy}, {"NO_PROXY", "other.example"}}, true},
      {"HTTPS_PROXY is for https", {{"HTTPS_PROXY", proxy}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control(port(), "POST", "/__reset");
    ScopedEnv env;
    for (const auto& [k, v] : c.vars)
      env.set(k, v);
    Client client(options);
    auto r = client.send(makeRequest("GET", dest));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, "ok");
    auto log = seen();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].target, c.proxied ? dest : "/via");
    auto names = log[0].names();
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Accept-Encoding", "Host", "User-Agent"}));
  }
}

TEST_F(NetTest, LoopbackHostsAreNeverProxied) {
  std::string p = std::to_string(port());
  std::string proxy = "http://127.0.0.1:" + p;
  Options options = guarded();
  options.pinnedAddresses = {"api.localhost:" + p + ":127.0.0.1"};
  struct Env {
    std::string name;
    std::vector<std::pair<std::string, std::string>> vars;
  } envs[] = {
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy}}},
      {"http_proxy and a NO_PROXY for others", {{"http_proxy", proxy}, {"NO_PROXY", "x.example"}}},
  };
  for (const auto& e : envs) {
    SCOPED_TRACE(e.name);
    ScopedEnv env;
    for (const auto& [k, v] : e.vars)
      env.set(k, v);
    for (std::string host : {"127.0.0.1", "localhost", "LocalHost", "api.localhost"}) {
      SCOPED_TRACE(host);
      control(port(), "POST", "/__reset");
      Client client(options);
      auto r = client.send(makeRequest("GET", url("/direct", host)));
      ASSERT_TRUE(r.has_value()) << r.error().message;
      auto log = seen();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].target, "/direct");
    }
    // Nothing listens on port 1 there: sent directly, these are refused; the proxy would have
    // answered them.
    for (std::string dest : {"http://127.1.2.3:1/direct", "http://[::1]:1/direct"}) {
      SCOPED_TRACE(dest);
      control(port(), "POST", "/__reset");
      Client client(options);
      auto r = client.send(makeRequest("GET", dest));
      EXPECT_FALSE(r.has_value());
      EXPECT_TRUE(seen().empty());
    }
  }
}

TEST_F(NetTest, CredentialsStayOnTheFirstPort) {
  ServerProcess other;
  ASSERT_TRUE(other.start());
  // To the same host on another port, then back to the first server.
  std::string back = url("/landing");
  std::string away = other.url("/respond?status=307&location=" + queryEscape(back));
  auto r = get(url("/respond?status=302&location=" + queryEscape(away)),
               {{"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"X-Keep", "yes"}});
  auto there = seenRequests(other.port());
  other.stop();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(there.size(), 1u);
  auto here = seen();
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(here[1].target, "/landing");
  for (const Seen& hop : {there[0], here[1]}) {
    EXPECT_EQ(hop.header("X-Keep"), "yes");
    EXPECT_EQ(hop.header("Authorization"), std::nullopt) << hop.raw;
    EXPECT_EQ(hop.header("Cookie"), std::nullopt) << hop.raw;
  }
}

TEST_F(NetTest, WhatCannotStandInAURLIsPercentEncoded) {
  struct Case {
    std::string path, landed;
  } cases[] = {
      {"/users/Jane Doe?q=hello world", "/users/Jane%20Doe?q=hello%20world"},
      {"/a%2Fb c/\xc3\xbc?x=%41&y=\xc3\xbc \"<>", "/a%2Fb%20c/%C3%BC?x=%41&y=%C3%BC%20%22%3C%3E"},
      {"/respond?status=302&location=" + queryEscape("/moved to?a b=c d"),
       "/moved%20to?a%20b=c%20d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    control(port(), "POST", "/__reset");
    auto r = get(url(c.path));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto log = seen();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().target, c.landed);
  }
}

TEST_F(NetTest, ControlCharactersInAURLFailBeforeAnythingIsSent) {
  const std::string base = url("");
  struct Case {
    std::string url, shown;  // shown: as the message quotes it
  } cases[] = {
      {base + "/a\r\nX-Injected: 1", base + "/a\\r\\nX-Injected: 1"},
      {base + "/a?q=1\n", base + "/a?q=1\\n"},
      {base + "/a\tb", base + "/a\\tb"},
      {base + std::string("/a\0b", 4), base + "/a\\x00b"},
      {base + "/a#\x1b[2J", base + "/a#\\x1b[2J"},
      {base + "/a\x7f", base + "/a\\x7f"},
      {"http://127.0.0.1\x01:" + std::to_string(port()) + "/",
       "http://127.0.0.1\\x01:" + std::to_string(port()) + "/"},
      {"http://user:pa\nss@127.0.0.1/", "http://user:***@127.0.0.1/"},
  };
  Options options = guarded();
  options.redactURL = [](std::string_view u) {
    std::string out(u);
    if (auto at = out.find("X-Injected"); at != std::string::npos) out.replace(at, 10, "***");
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Client client(options);
    for (std::string method : {"GET", "POST"}) {
      auto r = client.send(makeRequest(method, c.url, {}, "body"));
      ASSERT_FALSE(r.has_value());
      std::string shown = c.shown;
      if (auto at = shown.find("X-Injected"); at != std::string::npos) shown.replace(at, 10, "***");
      EXPECT_EQ(r.error().message, "invalid URL \"" + shown + "\": control character");
    }
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(NetTest, OverlongURLsFailWithoutBeingEchoed) {
  // Over libcurl's limit for a request head, and over its limit for a URL.
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{9} << 20}) {
    std::string u = url("/") + std::string(size, 'a');
    auto r = get(u);
    ASSERT_FALSE(r.has_value());
    const std::string& message = r.error().message;
    ASSERT_LT(message.size(), 2100u) << message.substr(0, 100) << "...";
    EXPECT_EQ(message, "Get \"" + u.substr(0, 2048) + "…\": URL too long");
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(NetTest, HostNamesBeyondAsciiTravelInPunycode) {
  std::string p = std::to_string(port());
  std::string host = "xn--bcher-kva.example:" + p;
  Options options = guarded();
  options.pinnedAddresses = {host + ":127.0.0.1"};
  {
    Client client(options);
    auto r = client.send(makeRequest("GET",
                                     "http://b\xc3\xbc"
                                     "cher.example:" +
                                         p + "/direct"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto log = seen();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/direct");
    EXPECT_EQ(log[0].header("Host"), host);
  }
  control(port(), "POST", "/__reset");
  {
    // A proxy sees the name in the request line too.
    ScopedEnv env;
    env.set("HTTP_PROXY", "http://127.0.0.1:" + p);
    Client client(options);
    auto r = client.send(makeRequest("GET",
                                     "http://B\xc3\x9c"
                                     "CHER.example:" +
                                         p + "/proxied"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto log = seen();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, "http://" + host + "/proxied");
    EXPECT_EQ(log[0].header("Host"), host);
  }
}

TEST_F(NetTest, InvalidHostNamesFailBeforeAnythingIsSent) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows converts host names by its own IDN rules, which accept U+2603";
#endif
  // Through the target as a proxy, anything sent would be recorded.
  env_.set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(port()));
  std::string snowman = "http://\xe2\x98\x83.example/x";
  auto r = get(snowman);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Get \"" + snowman +
                                   "\": invalid host name \"\xe2\x98\x83.example\": string "
                                   "contains a disallowed character");
  EXPECT_TRUE(seen().empty());
}

TEST_F(NetTest, ProxySettingsInErrorsHideTheirPassword) {
  struct Case {
    std::string proxy, shown;
  } cases[] = {
      // Refused by the layer itself.
      {"bogus://user:PW@proxy.invalid",
       "unsupported proxy scheme for \"bogus://user:***@proxy.invalid\""},
      // Refused by libcurl, whose message quotes the setting.
      {"http://user:PW@[zz", "\"http://user:***@[zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    ScopedEnv env;
    env.set("HTTP_PROXY", c.proxy);
    auto r = get("http://dest.invalid/x");
    ASSERT_FALSE(r.has_value());
    const std::string& message = r.error().message;
    EXPECT_TRUE(message.starts_with("Get \"http://dest.invalid/x\": ")) << message;
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    EXPECT_EQ(message.find("PW"), std::string::npos) << message;
  }
}

TEST_F(NetTest, AProxyThatRefusesIsNamed) {
  struct Case {
    std::string variable, proxy, url, cause;
  } cases[] = {
      {"HTTP_PROXY", "http://127.0.0.1:1", "http://dest.invalid/x",
       "proxy 127.0.0.1:1 refused the connection"},
      {"https_proxy", "user:PW@127.0.0.1:1", "https://dest.invalid/x",
       "proxy 127.0.0.1:1 refused the connection"},
      // Loopback is reached directly: what refuses is the server.
      {"HTTP_PROXY", "http://127.0.0.1:1", "http://127.0.0.1:1/x", "connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    ScopedEnv env;
    env.set(c.variable, c.proxy);
    auto r = get(c.url);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Get \"" + c.url + "\": " + c.cause);
  }
}

TEST_F(NetTest, URLsInErrorsAreQuotedAndCut) {
  std::string longURL = "http://127.0.0.1:1/" + std::string(3000, 'a');
  struct Case {
    std::string url, message;
  } cases[] = {
      // C0 controls never reach a connection; the refusal quotes the URL the same way.
      {"http://127.0.0.1:1/a\x01"
       "b\xff\x1b[31m\n",
       "invalid URL \"http://127.0.0.1:1/a\\x01b\\xff\\x1b[31m\\n\": control character"},
      {"http://127.0.0.1:1/a\xff"
       "b\xc2\x9b\"",
       "Get \"http://127.0.0.1:1/a\\xffb\\u009b\\\"\": connection refused"},
      {longURL, "Get \"" + longURL.substr(0, 2048) + "…\": connection refused"},
  };
  for (const auto& c : cases) {
    auto r = get(c.url);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST_F(NetTest, TheRedactionHookSeesEveryURLInAnError) {
  Options options = guarded();
  options.redactURL = [](std::string_view u) {
    std::string out(u);
    for (auto at = out.find("s3cret"); at != std::string::npos; at = out.find("s3cret", at))
      out.replace(at, 6, "[x]");
    return out;
  };
  std::string badLocation =
      url("/respond?status=302&location=" + queryEscape("http://h:99999/?k=s3cret"));
  struct Case {
    std::string name, url, proxy, expected;
  } cases[] = {
      {"request URL", "http://127.0.0.1:1/x?k=s3cret", "",
       "Get \"http://127.0.0.1:1/x?k=[x]\": connection refused"},
      {"Location", badLocation, "", "failed to parse Location header \"http://h:99999/?k=[x]\""},
      {"proxy", "http://dest.invalid/", "bogus://proxy.invalid/?k=s3cret",
       "unsupported proxy scheme for \"bogus://proxy.invalid/?k=[x]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    if (!c.proxy.empty()) env.set("HTTP_PROXY", c.proxy);
    Client client(options);
    auto r = client.send(makeRequest("GET", c.url));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find(c.expected), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("s3cret"), std::string::npos) << r.error().message;
  }
}

TEST_F(NetTest, TransportErrorsNameMethodAndURL) {
  Client client(guarded());
  struct Case {
    std::string method, url, message;
  } cases[] = {
      {"GET", "http://127.0.0.1:1/api/teams",
       "Get \"http://127.0.0.1:1/api/teams\": connection refused"},
      {"DELETE", "http://127.0.0.1:1/x", "Delete \"http://127.0.0.1:1/x\": connection refused"},
      {"GET", "ftp://127.0.0.1/x",
       "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"GET", "http://user:pw@127.0.0.1:1/x",
       "Get \"http://user:***@127.0.0.1:1/x\": connection refused"},
  };
  for (const auto& c : cases) {
    auto r = client.send(makeRequest(c.method, c.url));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
  for (std::string bad : {" http://127.0.0.1/", "http://exa mple/", "no scheme", ""}) {
    auto r = client.send(makeRequest("POST", bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().message.starts_with("Post \"" + bad + "\": ")) << r.error().message;
  }
}

// Each answer waits until all the requests have arrived, so the clients get 200 only if their
// exchanges were in flight together; one after another, the first would wait in vain for the rest.
TEST_F(NetTest, ClientsOnSeveralThreadsAreInFlightTogetherThroughOnePool) {
  control(port(), "POST", "/__script",
          R"({"path": "/together", "gather": 4, "gather_ms": 10000, "body": "all here"})");
  for (const std::string& o : sendTogether(url("/together"), 4))
    EXPECT_EQ(o, "200 all here");
}

TEST_F(NetTest, ClientsInTurnReuseThePoolsConnection) {
  struct Case {
    std::string name;
    std::shared_ptr<Pool> pool;
    std::size_t connections;
  } cases[] = {
      {"each client its own", nullptr, 3},
      {"one pool", std::make_shared<Pool>(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connectionsInTurn(url("/peer"), 3, c.pool), c.connections);
  }
}

TEST_F(NetTest, APoolLeavesNoThreadBehind) {
  const int before = threadCount();
  ASSERT_GT(before, 0);
  {
    Pool idle;
    EXPECT_EQ(threadCount(), before + 1);
  }
  EXPECT_EQ(threadCount(), before);
  {
    auto pool = std::make_shared<Pool>();
    EXPECT_EQ(connectionsInTurn(url("/peer"), 2, pool), 1u);
  }
  EXPECT_EQ(threadCount(), before);
}

// Through the pool an exchange ends the same way, in the same words, as over a client's own
// connections, and the layer tells of its hops the same.
TEST_F(NetTest, ThroughAPoolExchangesEndAsWithout) {
  answerRaw(
      "/same/big-header",
      rawAnswer("X-Big: " + std::string(110 * 1024, 'v') + "\r\nContent-Length: 2\r\n", "ok"));
  answerRaw("/same/two-lengths", rawAnswer("Content-Length: 3, 5\r\n", "hello"));
  const std::string text(256, 'z');
  Options capped = guarded();
  capped.maxBody = 16 << 10;
  Options quick = withTotalTimeout(300ms);
  Options named = quick;
  named.nameTheWait = true;
  struct Case {
    std::string name;
    Options options;
    std::string url;
  } cases[] = {
      {"no answer in time", quick, url("/respond?delay=3000")},
      {"no answer in time, the wait named", named, url("/respond?delay=3000")},
      {"no body in time, the wait named", named, url("/respond?body_delay=3000&body=late")},
      {"body past the limit", capped, url("/respond?body=" + text + "&repeat=65")},
      {"endless body", capped, url("/respond?body=" + text + "&endless=1")},
      {"gzip bomb", capped, url("/respond?body=" + text + "&gzip=1&repeat=4096")},
      {"header past the limit", guarded(), url("/same/big-header")},
      {"ambiguous length", guarded(), url("/same/two-lengths")},
      {"connection refused", guarded(), "http://127.0.0.1:1/x"},
      {"gzip body within the limit", capped, url("/respond?body=" + text + "&gzip=1&repeat=64")},
      {"redirects", guarded(), url("/redirect/2")},
  };
  auto pool = std::make_shared<Pool>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = makeRequest("GET", c.url);
    std::string own = outcome(c.options, nullptr, request);
    EXPECT_EQ(outcome(c.options, pool, request), own);
  }
}

// HTTPS against a CA made for the test run.
class NetTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string name = "kelvast-net-" + std::to_string(testutil::processId());
#ifdef _WIN32
    // python3 is a Linux process under Wine: it names the folder by its Linux path, the program
    // under test by the drive Wine maps the root folder to.
    const std::string forPython = "/tmp/" + name;
    dir_ = new fs::path("Z:" + forPython);
    dir_->make_preferred();
#else
    dir_ = new fs::path(fs::temp_directory_path() / name);
    const std::string forPython = dir_->string();
#endif
    std::error_code leftOver;
    fs::remove_all(*dir_, leftOver);
    // Two unrelated CAs, and the first one also as an OpenSSL hashed certificate folder.
    std::string script = R"(
import os, shutil, subprocess, sys
sys.path.insert(0, sys.argv[1])
import testca
ca = testca.make_ca(os.path.join(sys.argv[2], 'ca'))
testca.make_ca(os.path.join(sys.argv[2], 'other'), name='unrelated CA')
hashed = os.path.join(sys.argv[2], 'hashed')
os.makedirs(hashed)
digest = subprocess.check_output(['openssl', 'x509', '-hash', '-noout', '-in', ca.ca_cert])
shutil.copy(ca.ca_cert, os.path.join(hashed, digest.decode().strip() + '.0'))
)";
#ifdef _WIN32
    // Wine gives no handle to wait on for a Linux process: the script says when it is done.
    script += "open(os.path.join(sys.argv[2], 'made'), 'w').close()\n";
    HANDLE process = nullptr;
    std::wstring output = dir_->wstring() + L".log";
    if (!testutil::startPython({"-c", script, kServiceDir, forPython}, output, &process)) return;
    if (process) {
      WaitForSingleObject(process, 60000);
      CloseHandle(process);
    }
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(*dir_ / "made") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    std::error_code ignored;
    fs::remove(output, ignored);
    if (!fs::exists(*dir_ / "made")) return;
#else
    std::string cmd = "python3 -c \"" + script + "\" '" + kServiceDir + "' '" + forPython + "'";
    if (std::system(cmd.c_str()) != 0) return;
#endif
    server_ = new ServerProcess;
    server_->start({"--tls", forPython + "/ca/server.pem", forPython + "/ca/server.key"});
  }
  static void TearDownTestSuite() {
    if (server_ != nullptr) server_->stop();
    delete server_;
    server_ = nullptr;
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "test CA could not be made";
    ASSERT_GT(server_->port(), 0) << "target.py --tls did not start";
    env_.unset("SSL_CERT_DIR");
    for (const char* name : {"HTTPS_PROXY", "https_proxy"})
      env_.unset(name);
  }
  static std::string url(std::string_view host = kHost) {
    return "https://" + std::string(host) + ":" + std::to_string(server_->port()) + "/secure";
  }

#ifdef _WIN32
  // Schannel matches a certificate's DNS names only, never an address.
  static constexpr const char* kHost = "localhost";
#else
  static constexpr const char* kHost = "127.0.0.1";
#endif
  ScopedEnv env_;
  static inline fs::path* dir_ = nullptr;
  static inline ServerProcess* server_ = nullptr;
};

TEST_F(NetTlsTest, TrustedPrivateCaIsAccepted) {
  env_.set("SSL_CERT_FILE", (*dir_ / "ca/ca.pem").string());
  Client client(guarded());
  std::vector<std::string> hosts = {"localhost"};
#ifndef _WIN32
  hosts.push_back("127.0.0.1");
#endif
  for (const std::string& host : hosts) {
    auto r = client.send(makeRequest("GET", url(host)));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
  }
}

TEST_F(NetTlsTest, TrustedCaFolderIsAccepted) {
  env_.unset("SSL_CERT_FILE");
  env_.set("SSL_CERT_DIR", (*dir_ / "hashed").string());
  Client client(guarded());
  auto r = client.send(makeRequest("GET", url()));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->body, "ok");
}

TEST_F(NetTlsTest, CredentialsNeverGoOverPlainHttp) {
  env_.set("SSL_CERT_FILE", (*dir_ / "ca/ca.pem").string());
  ServerProcess plain;
  ASSERT_TRUE(plain.start());
  std::string location = plain.url("/landing");
  std::string from = "https://" + std::string(kHost) + ":" + std::to_string(server_->port()) +
                     "/respond?status=302&location=" + queryEscape(location);
  Client client(guarded());
  auto r = client.send(makeRequest(
      "GET", from,
      {{"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"X-Keep", "yes"}}));
  auto log = seenRequests(plain.port());
  plain.stop();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("X-Keep"), "yes");
  EXPECT_EQ(log[0].header("Authorization"), std::nullopt) << log[0].raw;
  EXPECT_EQ(log[0].header("Cookie"), std::nullopt) << log[0].raw;
}

TEST_F(NetTlsTest, AnUntrustedServerIsSaidToBeOne) {
  struct Case {
    std::string certFile, certDir;
  } cases[] = {
      {(*dir_ / "other/ca.pem").string(), ""},
      {"", (*dir_ / "other").string()},  // a folder without the issuer's hashed name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certFile + c.certDir);
    if (c.certFile.empty()) {
      env_.unset("SSL_CERT_FILE");
    } else {
      env_.set("SSL_CERT_FILE", c.certFile);
    }
    if (c.certDir.empty()) {
      env_.unset("SSL_CERT_DIR");
    } else {
      env_.set("SSL_CERT_DIR", c.certDir);
    }
    Client client(guarded());
    auto r = client.send(makeRequest("GET", url()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Get \"" + url() +
                                     "\": the server's certificate is not trusted (SSL_CERT_FILE / "
                                     "SSL_CERT_DIR name the trusted authorities)");
  }
}

TEST_F(NetTlsTest, UnreadableTrustedCertificatesSayWhy) {
  const std::string missing = (*dir_ / "no-such-ca.pem").string();
  env_.set("SSL_CERT_FILE", missing);
  Client client(guarded());
  auto r = client.send(makeRequest("GET", url()));
  ASSERT_FALSE(r.has_value());
  const std::string prefix =
      "Get \"" + url() + "\": cannot read trusted certificates from " + missing + ": ";
#ifdef _WIN32
  // The system's words, which differ between Windows and Wine.
  EXPECT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
  EXPECT_GT(r.error().message.size(), prefix.size()) << r.error().message;
#else
  EXPECT_EQ(r.error().message, prefix + "no such file or directory");
#endif
}

TEST_F(NetTlsTest, UnverifiableCertificateFails) {
  env_.set("SSL_CERT_FILE", (*dir_ / "other/ca.pem").string());
  Client client(guarded());
  auto r = client.send(makeRequest("GET", url()));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("Get \"" + url() + "\": ")) << r.error().message;
  // The TLS stack's own words: OpenSSL's "certificate verify failed", Schannel's
  // "CertGetCertificateChain trust error".
  std::string lower = r.error().message;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_NE(lower.find("certificate"), std::string::npos) << r.error().message;
}

TEST_F(NetTlsTest, ThroughAPoolClientsInTurnReuseOneConnection) {
  env_.set("SSL_CERT_FILE", (*dir_ / "ca/ca.pem").string());
  const std::string peer =
      "https://" + std::string(kHost) + ":" + std::to_string(server_->port()) + "/peer";
  EXPECT_EQ(connectionsInTurn(peer, 3, nullptr), 3u);
  EXPECT_EQ(connectionsInTurn(peer, 3, std::make_shared<Pool>()), 1u);
}

// Handshakes on the pool's thread while other clients set up theirs: as over plain HTTP, the
// answers wait for all the requests.
TEST_F(NetTlsTest, ClientsOnSeveralThreadsAreInFlightTogetherThroughOnePool) {
  env_.set("SSL_CERT_FILE", (*dir_ / "ca/ca.pem").string());
  const std::string together = "https://" + std::string(kHost) + ":" +
                               std::to_string(server_->port()) +
                               "/tls-together/respond?gather=4&body=all+here";
  for (const std::string& o : sendTogether(together, 4))
    EXPECT_EQ(o, "200 all here");
}

TEST_F(NetTlsTest, ThroughAPoolAnUntrustedServerIsSaidToBeOne) {
  env_.set("SSL_CERT_FILE", (*dir_ / "other/ca.pem").string());
  Request request = makeRequest("GET", url());
  std::string own = outcome(guarded(), nullptr, request);
  EXPECT_NE(own.find("certificate is not trusted"), std::string::npos) << own;
  EXPECT_EQ(outcome(guarded(), std::make_shared<Pool>(), request), own);
}

}  // namespace
}  // namespace kelvast::net
