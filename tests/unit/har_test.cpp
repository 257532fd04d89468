// The HTTP archive of a run's exchanges: every member the format requires, the phases taken from
// libcurl's step times, and no secret in any spelling a reader could decode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "report/har.h"
#include "report/url.h"

namespace kelvast::report {
namespace {

// The member at a path such as "log.entries[1].request.method", or null when any step is
// missing.
const json::Value* at(const json::Value& root, std::string_view path) {
  // The result points into root and copies nothing, so the document must outlive it. An empty path
  // gives root itself.
  const json::Value* v = &root;
  while (!path.empty()) {
    // Each pass takes the text up to the next dot. "log.entries[1].request" gives "log",
    // "entries[1]" and "request"; after the last step path is empty, which ends the loop.
    size_t dot = path.find('.');
    std::string_view step = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    size_t bracket = step.find('[');
    std::string name(step.substr(0, bracket));
    // The kind is checked before asObject(), so a path that runs on through a string or number
    // gives null.
    if (v->kind() != json::Value::Kind::Object) return nullptr;
    auto it = v->asObject().find(name);
    if (it == v->asObject().end()) return nullptr;
    v = &it->second;
    if (bracket != std::string_view::npos) {
      // The text handed to stoul is "1]" for "entries[1]"; it stops at the bracket. An index past
      // the end gives null, which lets a test check how many entries there are.
      size_t index = std::stoul(std::string(step.substr(bracket + 1)));
      if (v->kind() != json::Value::Kind::Array || index >= v->asArray().size()) return nullptr;
      v = &v->asArray()[index];
    }
  }
  return v;
}

// A text that does not parse is recorded as a failure, yet the test goes on with a default value.
// Callers therefore assert that a member is there before they use what at() returns.
json::Value parsed(const std::string& text) {
  Result<json::Value> doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? *doc : json::Value();
}

// The local shape of a result: headers in headerFields and step times present. remoteGet() is its
// counterpart, with headers in response.Headers and only a total duration.
exchange::RunResult localPost() {
  exchange::RunResult r;
  r.request.method = "POST";
  r.request.url = "http://127.0.0.1:8080/items?page=2&q=a+b";
  r.request.headers = {{"Accept", "application/json"}};
  r.request.bodyKind = exchange::BodyKind::Raw;
  r.request.body = R"({"name":"x"})";
  r.request.contentType = "application/json";
  r.response.Status = 201;
  r.response.StatusText = "Created";
  r.response.Body = R"({"id":7})";
  r.response.DurationMs = 12;
  r.headerFields = {{"Content-Type", "application/json"}, {"Location", "/items/7"}};
  // These times all count from the start of the request, so they are not phase lengths. They
  // become 1 for dns, 2 for connect, 0 for send, 7 for wait and 2 for receive, which add up to the
  // 12 ms total.
  r.timings =
      exchange::Timings{.dnsMs = 1, .connectMs = 3, .tlsMs = 0, .firstByteMs = 10, .totalMs = 12};
  return r;
}

exchange::RunResult remoteGet() {
  exchange::RunResult r;
  r.request.method = "GET";
  r.request.url = "https://api.example.test/health";
  r.response.Status = 200;
  r.response.StatusText = "OK";
  r.response.Headers = std::map<std::string, json::Value>{{"Content-Type", "text/plain"}};
  r.response.Body = "up";
  r.response.DurationMs = 40;
  return r;
}

TEST(Har, HasEveryRequiredMember) {
  exchange::RunResult local = localPost();
  exchange::RunResult remote = remoteGet();
  // The entries hold pointers to local and remote, so both must live until harDocument() has
  // returned. The second entry leaves timings and httpVersion unset, and must still produce every
  // member listed below.
  std::vector<HarEntry> entries = {
      {.startedDateTime = "2027-01-02T11:36:19.123Z",
       .result = &local,
       .timings = harTimingsFrom(*local.timings),
       .httpVersion = "HTTP/1.1"},
      {.startedDateTime = "2027-01-02T11:36:20.000Z", .result = &remote}};
  json::Value doc = parsed(harDocument(entries, SecretValues()));
  const char* always[] = {
      "log.version", "log.creator.name", "log.creator.version", "log.comment", "log.entries",
  };
  for (const char* path : always)
    EXPECT_NE(at(doc, path), nullptr) << path;
  const char* perEntry[] = {
      "startedDateTime",
      "time",
      "request.method",
      "request.url",
      "request.httpVersion",
      "request.cookies",
      "request.headers",
      "request.queryString",
      "request.headersSize",
      "request.bodySize",
      "response.status",
      "response.statusText",
      "response.httpVersion",
      "response.cookies",
      "response.headers",
      "response.content.size",
      "response.content.mimeType",
      "response.redirectURL",
      "response.headersSize",
      "response.bodySize",
      "cache",
      "timings.send",
      "timings.wait",
      "timings.receive",
  };
  for (int i = 0; i < 2; ++i) {
    for (const char* member : perEntry) {
      std::string path = "log.entries[" + std::to_string(i) + "]." + member;
      EXPECT_NE(at(doc, path), nullptr) << path;
    }
  }
  // Entry 1 exists and entry 2 does not, so the document holds exactly the two entries given.
  ASSERT_NE(at(doc, "log.entries[1]"), nullptr);
  EXPECT_EQ(at(doc, "log.entries[2]"), nullptr);
  EXPECT_EQ(at(doc, "log.version")->asString(), "1.2");
  // postData belongs to a request with a body, and only there.
  ASSERT_NE(at(doc, "log.entries[0].request.postData.text"), nullptr);
  EXPECT_EQ(at(doc, "log.entries[0].request.postData.mimeType")->asString(), "application/json");
  EXPECT_EQ(at(doc, "log.entries[1].request.postData"), nullptr);
  EXPECT_EQ(at(doc, "log.entries[0].response.status")->asNumber(), 201);
  EXPECT_EQ(at(doc, "log.entries[0].response.redirectURL")->asString(), "/items/7");
  EXPECT_EQ(at(doc, "log.entries[0].response.content.mimeType")->asString(), "application/json");
  // The size is that of the body {"id":7}, which is 8 bytes.
  EXPECT_EQ(at(doc, "log.entries[0].response.content.size")->asNumber(), 8);
  // Index 1 is the second pair of page=2&q=a+b, and its plus sign is decoded to a space.
  EXPECT_EQ(at(doc, "log.entries[0].request.queryString[1].value")->asString(), "a b");
  // A local run's phases add up to its time; a remote one has only the reported duration.
  EXPECT_EQ(at(doc, "log.entries[0].time")->asNumber(), 12);
  EXPECT_EQ(at(doc, "log.entries[1].time")->asNumber(), 40);
  // Without step times the whole 40 ms is put under wait, and -1 marks the phases nobody measured.
  EXPECT_EQ(at(doc, "log.entries[1].timings.wait")->asNumber(), 40);
  EXPECT_EQ(at(doc, "log.entries[1].timings.dns")->asNumber(), -1);
  EXPECT_EQ(at(doc, "log.entries[1].timings.connect")->asNumber(), -1);
}

TEST(Har, EmptyRunIsStillADocument) {
  json::Value doc = parsed(harDocument({}, SecretValues()));
  ASSERT_NE(at(doc, "log.entries"), nullptr);
  EXPECT_TRUE(at(doc, "log.entries")->asArray().empty());
}

// Each phase is the difference between two cumulative steps. With TLS, connect runs from 2 to 11
// and gives 9, and ssl is the part of it from 5 to 11, or 6. Adding ssl to the sum would count it
// twice: 2 + 9 + 0 + 9 + 1 is already the total of 21. A tlsMs of 0 means no handshake and gives
// -1, not 0.
TEST(Har, PhasesFromLibcurlSteps) {
  struct Case {
    const char* name;
    exchange::Timings steps;
    HarTimings want;
  } cases[] = {
      {"plain HTTP",
       {.dnsMs = 2, .connectMs = 5, .tlsMs = 0, .firstByteMs = 9, .totalMs = 14},
       {.dns = 2, .connect = 3, .ssl = -1, .send = 0, .wait = 4, .receive = 5}},
      {"TLS inside connect",
       {.dnsMs = 2, .connectMs = 5, .tlsMs = 11, .firstByteMs = 20, .totalMs = 21},
       {.dns = 2, .connect = 9, .ssl = 6, .send = 0, .wait = 9, .receive = 1}},
      {"reused connection",
       {.dnsMs = 0, .connectMs = 0, .tlsMs = 0, .firstByteMs = 7, .totalMs = 7},
       {.dns = 0, .connect = 0, .ssl = -1, .send = 0, .wait = 7, .receive = 0}},
  };
  for (const Case& c : cases) {
    HarTimings got = harTimingsFrom(c.steps);
    EXPECT_EQ(got.dns, c.want.dns) << c.name;
    EXPECT_EQ(got.connect, c.want.connect) << c.name;
    EXPECT_EQ(got.ssl, c.want.ssl) << c.name;
    EXPECT_EQ(got.send, c.want.send) << c.name;
    EXPECT_EQ(got.wait, c.want.wait) << c.name;
    EXPECT_EQ(got.receive, c.want.receive) << c.name;
  }
}

TEST(Har, DateTimeInUtcWithMilliseconds) {
  using namespace std::chrono;
  sys_days day = year(2027) / January / 2;
  // Single-digit parts check the padding: 6 becomes 06, 9 becomes 09 and 23 ms becomes 023. The
  // second date has no time of day and must still show zeros down to the milliseconds.
  EXPECT_EQ(harDateTime(day + hours(11) + minutes(6) + seconds(9) + milliseconds(23)),
            "2027-01-02T11:06:09.023Z");
  EXPECT_EQ(harDateTime(sys_days(year(1999) / December / 31)), "1999-12-31T00:00:00.000Z");
}

// The "=" padding is left off on purpose of the search: a form without it is found in text whether
// or not padding follows. "x9" gives "eDk".
std::string base64(std::string_view in) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended and
    // spilling over the other bits.
    unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6)
      out.push_back(digits[(n >> s) & 63]);
  }
  // One byte left over gives two digits and two bytes give three, the missing low bits being zero.
  if (i < in.size()) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned>(static_cast<unsigned char>(in[i + 1])) << 8;
    out.push_back(digits[(n >> 18) & 63]);
    out.push_back(digits[(n >> 12) & 63]);
    if (i + 1 < in.size()) out.push_back(digits[(n >> 6) & 63]);
  }
  return out;
}

// Only the two digits after a percent sign change, so %2F becomes %2f while other capitals stay.
// The loop bound ensures that two characters follow each position it looks at.
std::string lowerHex(std::string s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '%') continue;
    for (size_t j = i + 1; j <= i + 2; ++j)
      if (s[j] >= 'A' && s[j] <= 'F') s[j] = static_cast<char>(s[j] - 'A' + 'a');
  }
  return s;
}

// Every form in which a reader of the file could recover the value.
std::vector<std::string> formsOf(const std::string& secret) {
  // appendString() puts quotes around the text; they are cut off below, since the secret may sit
  // in the middle of a longer JSON string.
  std::string escaped;
  json::appendString(escaped, secret);
  std::vector<std::string> forms = {secret, escaped.substr(1, escaped.size() - 2), base64(secret),
                                    queryEscape(secret), lowerHex(queryEscape(secret))};
  // Percent escapes may be written in either letter case, so each spelling is searched for in
  // both.
  for (const std::string& s : urlSpellings(secret)) {
    forms.push_back(s);
    forms.push_back(lowerHex(s));
  }
  return forms;
}

TEST(Har, NoSecretInAnySpelling) {
  // Quote, slash, ampersand and space make every spelling differ from the others.
  const std::string secret = "tok \"en/&x9";
  const std::string cookie = "c00kie-value";
  exchange::RunResult r;
  r.request.method = "POST";
  // The same secret is spelled two ways here: the path has %20 and a bare ampersand, the query has
  // a plus sign and %26. The body below holds it JSON-escaped, and headers and response hold it
  // raw.
  r.request.url = "http://127.0.0.1:8080/p/tok%20%22en%2F&x9?plain=tok+%22en%2F%26x9";
  r.request.headers = {{"X-Note", secret}, {"Cookie", "sid=" + cookie + "; theme=dark"}};
  r.request.bodyKind = exchange::BodyKind::Raw;
  r.request.body = "{\"note\":\"tok \\\"en/&x9\"}";
  r.response.Status = 302;
  r.response.Body = "echo: " + secret;
  // The cookie's value comes back in Set-Cookie and again as a token in the redirect address, so
  // hiding it in the cookie header alone would not pass.
  r.headerFields = {{"Set-Cookie", "sid=" + cookie + "; Path=/; HttpOnly"},
                    {"Location", "/next?token=" + cookie},
                    {"X-Echo", secret}};
  r.timings = exchange::Timings{.dnsMs = 1, .connectMs = 2, .firstByteMs = 3, .totalMs = 4};
  exchange::RunResult form;
  form.request.method = "POST";
  form.request.url = "http://127.0.0.1:8080/login";
  form.request.bodyKind = exchange::BodyKind::UrlEncoded;
  // The memo field has an ordinary name, so its value can be hidden only because it is listed; the
  // password is the reverse case.
  form.request.fields = {{"user", "ann"}, {"password", "hunter2-pw"}, {"memo", secret}};
  std::vector<HarEntry> entries = {
      {.startedDateTime = "2027-01-02T00:00:00.000Z", .result = &r},
      {.startedDateTime = "2027-01-02T00:00:01.000Z", .result = &form}};
  std::vector<std::string> values = {secret};
  std::string har = harDocument(entries, SecretValues(values));
  // Parsing the result also shows that masking left well-formed JSON behind.
  json::Value doc = parsed(har);
  // The cookie and the password stand under sensitive names and are hidden without being listed.
  for (const std::string& value : {secret, cookie, std::string("hunter2-pw")}) {
    for (const std::string& spelling : formsOf(value)) {
      EXPECT_EQ(har.find(spelling), std::string::npos) << "found " << spelling << " in\n" << har;
    }
  }
  ASSERT_NE(at(doc, "log.entries[0].request.cookies[0].name"), nullptr);
  // Cookie names and the harmless "ann" must survive, so a writer that dropped or hid everything
  // would fail here.
  EXPECT_EQ(at(doc, "log.entries[0].request.cookies[0].name")->asString(), "sid");
  EXPECT_EQ(at(doc, "log.entries[0].request.cookies[1].name")->asString(), "theme");
  EXPECT_EQ(at(doc, "log.entries[0].response.cookies[0].name")->asString(), "sid");
  ASSERT_NE(at(doc, "log.entries[1].request.postData.params[0].value"), nullptr);
  EXPECT_EQ(at(doc, "log.entries[1].request.postData.params[0].value")->asString(), "ann");
  EXPECT_NE(at(doc, "log.comment")->asString().find("masked"), std::string::npos);
}

}  // namespace
}  // namespace kelvast::report
