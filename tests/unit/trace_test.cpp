// The trace report, compared as text.
#include <gtest/gtest.h>

#include "colour.h"
#include "json/reader.h"
#include "report/trace.h"
#include "run/prepare.h"

namespace kelvast::report {
namespace {

using Map = std::map<std::string, std::string>;

// Sets only the method and URL. Tests add headers, modes and bodies afterwards, so an unset field
// reaches prepareRequest with its default.
api::RunPayload payload(std::string method, std::string url) {
  api::RunPayload p;
  p.Method = std::move(method);
  p.URL = std::move(url);
  return p;
}

// DurationMs and Headers stay unset unless a test fills them in. An unset duration leaves out the
// "Time:" line, and unset headers print as "(none)".
api::RunResponse response(int64_t status, std::string text, std::string body = "") {
  api::RunResponse r;
  r.Status = status;
  r.StatusText = std::move(text);
  r.Body = std::move(body);
  return r;
}

// The run as the command makes it: the payload prepared once, the trace rendered from that.
exchange::RunResult ran(const api::RunPayload& p, const run::Variables& vars, api::RunResponse r) {
  // With std::nullopt for vars, placeholders such as {{trace}} stay as written. With a map, the
  // names it holds are replaced before the trace sees the request.
  return {run::prepareRequest(p, vars), std::move(r)};
}

// The smallest report. The method is put in upper case, a GET gets no Content-Type line, and the
// "Time:" and "Cookies:" parts are absent because the response has neither a duration nor a cookie
// header.
TEST(Trace, BareGetShowsNoneAndEmpty) {
  EXPECT_EQ(formatRunTrace(ran(payload("get", "http://h/x"), std::nullopt, response(200, "OK"))),
            "Request:\n"
            "  URL: http://h/x\n"
            "  Method: GET\n"
            "  Headers:\n"
            "    (none)\n"
            "  Body:\n"
            "    (empty)\n"
            "Response:\n"
            "  Status: 200 OK\n"
            "  Headers:\n"
            "    (none)\n"
            "  Body:\n"
            "    (empty)\n");
}

// No SecretValues are passed here, so whatever is masked is masked because of the name it stands
// under.
TEST(Trace, FullLocalRun) {
  // The method's spaces and lower case are normalised to "POST". The query comes out sorted by
  // name, so token, b, a becomes a, b, token. The mask in it is percent-encoded, which is why the
  // URL shows %2A%2A%2A where other places show ***.
  api::RunPayload p = payload(" post ", "https://api.test/{{ver}}/login?token={{tok}}&b=2&a=1");
  // Headers print in byte order, upper case before lower, so x-auth-token comes after X-Request-Id
  // although it was added first. The last header's name is a variable that the map below lacks,
  // and the report has no line for it.
  p.Headers = std::vector<api::Header>{{"x-auth-token", "{{tok}}"},
                                       {"X-Request-Id", "r-{{ver}}"},
                                       {"Authorization", "Bearer {{tok}}"},
                                       {"{{nothing}}", "dropped"}};
  // In form-data mode the body section is built from FormData, and the text in Body must not
  // appear. The mode also supplies the Content-Type line, as no header sets one.
  p.BodyMode = "form-data";
  p.Body = "ignored in form mode";
  // Form fields keep their given order and are masked by field name. The value of "note" contains
  // "token=2" but is not searched for pairs, so it prints whole.
  p.FormData =
      std::vector<api::KeyValue>{{"user", "ann"}, {"password", "{{tok}}"}, {"note", "x=1&token=2"}};
  run::Variables vars = Map{{"ver", "v2"}, {"tok", "SECRET"}};

  // An empty status text still leaves the space after the number, giving "299 " at the end of the
  // line. The JSON body is printed again with its keys sorted, so "id" comes before "session", and
  // the token is masked although it is nested.
  api::RunResponse r = response(299, "", "{\"session\": {\"token\": \"SECRET\"}, \"id\": 7}");
  r.DurationMs = 12;
  // Both cookie headers are recognised whatever their letter case and masked as a whole, harmless
  // theme=dark included. They are listed twice: under Headers and again under Cookies.
  r.Headers = std::map<std::string, json::Value>{{"Set-Cookie", "sid=SECRET, theme=dark"},
                                                 {"Content-Type", "application/json"},
                                                 {"cookie", "c=SECRET"}};

  std::string got = formatRunTrace(ran(p, vars, r));
  EXPECT_EQ(got,
            "Request:\n"
            "  URL: https://api.test/v2/login?a=1&b=2&token=%2A%2A%2A\n"
            "  Method: POST\n"
            "  Headers:\n"
            "    Authorization: ***\n"
            "    Content-Type: multipart/form-data\n"
            "    X-Request-Id: r-v2\n"
            "    x-auth-token: ***\n"
            "  Body:\n"
            "    user=ann\n"
            "    password=***\n"
            "    note=x=1&token=2\n"
            "Response:\n"
            "  Status: 299 \n"
            "  Time: 12ms\n"
            "  Headers:\n"
            "    Content-Type: application/json\n"
            "    Set-Cookie: ***\n"
            "    cookie: ***\n"
            "  Cookies:\n"
            "    Set-Cookie: ***\n"
            "    cookie: ***\n"
            "  Body:\n"
            "    {\n"
            "      \"id\": 7,\n"
            "      \"session\": {\n"
            "        \"token\": \"***\"\n"
            "      }\n"
            "    }\n");
  // The value went in through the query, two request headers, a form field, the JSON body and two
  // cookie headers. This check names the leak directly if the expected text above is ever edited
  // carelessly.
  EXPECT_EQ(got.find("SECRET"), std::string::npos);
}

TEST(Trace, RemoteRunWithoutEnvironment) {
  // Without variables {{id}} stays in the path, but as URL text, so its braces become %7B and %7D.
  // The apiKey parameter is masked by its name even though its value is only a placeholder.
  api::RunPayload p = payload("PUT", "https://api.test/items/{{id}}?apiKey={{key}}");
  p.Headers = std::vector<api::Header>{{"X-Trace", "{{trace}}"}};
  // BodyMode is left empty, which counts as raw. The JSON is laid out again with sorted keys, and
  // api_key is masked by name while the {{name}} placeholder stays readable.
  p.Body = "{\"name\": \"{{name}}\", \"api_key\": \"k-123\"}";
  p.BodyType = "json";

  // This body is not JSON, so it is masked as text: the value after "secret=" goes and "&next=1"
  // stays. The CR before the line feed is kept, and the final line feed opens one more line
  // holding only the indent.
  api::RunResponse r = response(201, "Created", "secret=abc&next=1\r\nline two\n");
  // Header values are JSON values here, not only strings. A list prints as [Accept Origin], and
  // numbers print in short form: 1000000 as 1e+06 and 0.00001 as 1e-05. A list under Set-Cookie is
  // masked whole, like a string.
  auto headers = json::parse(R"({"X-Count": 1000000, "Vary": ["Accept", "Origin"],
                                 "X-Ratio": 0.00001, "Set-Cookie": ["a=SECRET"]})");
  // Must stop the test on failure, because the next line dereferences the parse result.
  ASSERT_TRUE(headers);
  r.Headers = headers->asObject();

  std::string got = formatRunTrace(ran(p, std::nullopt, r));
  EXPECT_EQ(got,
            "Request:\n"
            "  URL: https://api.test/items/%7B%7Bid%7D%7D?apiKey=%2A%2A%2A\n"
            "  Method: PUT\n"
            "  Headers:\n"
            "    Content-Type: application/json\n"
            "    X-Trace: {{trace}}\n"
            "  Body:\n"
            "    {\n"
            "      \"api_key\": \"***\",\n"
            "      \"name\": \"{{name}}\"\n"
            "    }\n"
            "Response:\n"
            "  Status: 201 Created\n"
            "  Headers:\n"
            "    Set-Cookie: ***\n"
            "    Vary: [Accept Origin]\n"
            "    X-Count: 1e+06\n"
            "    X-Ratio: 1e-05\n"
            "  Cookies:\n"
            "    Set-Cookie: ***\n"
            "  Body:\n"
            "    secret=***&next=1\r\n"
            "    line two\n"
            "    \n");
  EXPECT_EQ(got.find("SECRET"), std::string::npos);
  EXPECT_EQ(got.find("k-123"), std::string::npos);
}

// Secret values under names the trace does not know, substituted, re-encoded and echoed.
TEST(Trace, SecretValuesMaskedWhereverTheyShow) {
  // The token ends up as a path segment and the phrase as a query value. A hit by value is written
  // as plain ***, unlike the %2A%2A%2A that masking by parameter name gives.
  api::RunPayload p =
      payload("POST", "{{base}}/users/{{apiToken}}/items?q={{phrase}}&pin={{pin}}&u={{user}}");
  p.Headers = std::vector<api::Header>{
      {"X-Custom", "{{apiToken}}"}, {"X-Note", "id-{{apiToken}}-x"}, {"X-Pin", "{{pin}}"}};
  p.Body = R"({"note": "{{apiToken}}", "msg": "say {{phrase}} now", "n": 1})";
  run::Variables vars = Map{{"base", "https://api.test"},
                            {"apiToken", "tok-9f8e7d6c"},
                            {"phrase", "open sesame"},
                            {"pin", "123"},
                            {"user", "ann"}};
  // "123" is listed as well, yet the expected report still shows it in the URL, in X-Pin and in
  // X-Raw. The last value holds a quote and two non-ASCII letters, so it has several spellings in
  // JSON.
  SecretValues secrets(std::vector<std::string>{"tok-9f8e7d6c", "open sesame", "123",
                                                "pa\"\xc3\x9f"
                                                "w\xc3\xb6rd"});

  // The body spells the last secret with JSON escapes. X-Raw carries that same escaped spelling as
  // header text, with real backslashes, so the escaped form has to be found outside a JSON body
  // too.
  api::RunResponse r =
      response(200, "OK", R"({"echo": "pa\"\u00dfw\u00f6rd", "seen": ["tok-9f8e7d6c"]})");
  r.Headers = std::map<std::string, json::Value>{{"X-Echo", "Bearer tok-9f8e7d6c"},
                                                 {"X-Raw", R"(pa\"\u00dfw\u00f6rd, 123)"}};

  EXPECT_EQ(formatRunTrace(ran(p, vars, r), secrets),
            "Request:\n"
            "  URL: https://api.test/users/***/items?pin=123&q=***&u=ann\n"
            "  Method: POST\n"
            "  Headers:\n"
            "    Content-Type: application/json\n"
            "    X-Custom: ***\n"
            "    X-Note: id-***-x\n"
            "    X-Pin: 123\n"
            "  Body:\n"
            "    {\n"
            "      \"msg\": \"say *** now\",\n"
            "      \"n\": 1,\n"
            "      \"note\": \"***\"\n"
            "    }\n"
            "Response:\n"
            "  Status: 200 OK\n"
            "  Headers:\n"
            "    X-Echo: Bearer ***\n"
            "    X-Raw: ***, 123\n"
            "  Body:\n"
            "    {\n"
            "      \"echo\": \"***\",\n"
            "      \"seen\": [\n"
            "        \"***\"\n"
            "      ]\n"
            "    }\n");
  // Without secret values the same report shows them.
  std::string plain = formatRunTrace(ran(p, vars, r));
  // Shows that the phrase stands in the URL as open+sesame, so the q=*** above was a match on the
  // query-encoded form.
  EXPECT_NE(plain.find("/users/tok-9f8e7d6c/items?pin=123&q=open+sesame&u=ann"), std::string::npos);
}

// The report is written in pieces of about 64 KiB; a secret of two lines shows as two indented
// lines, which a piece may split.
TEST(Trace, SecretValueAcrossTheReportsPieces) {
  SecretValues secrets(std::vector<std::string>{"first line\nsecond"});
  // "first line" takes 4 + 10 + 1 bytes in the report and "second" 4 + 6 + 1, together 26. Shifts
  // 0 to 25 therefore try each offset at which a piece can end within a pair. The 3000 pairs make
  // 78000 bytes, enough to pass 64 KiB.
  for (size_t shift = 0; shift < 26; ++shift) {
    std::string body(shift, '.');
    body += "\n";
    // Each pair of lines takes 26 bytes in the report: every shift ends a piece elsewhere.
    for (int i = 0; i < 3000; ++i)
      body += "first line\nsecond\n";
    std::string got = formatRunTrace(
        ran(payload("GET", "http://h/"), std::nullopt, response(200, "OK", body)), secrets);
    // Searches for one word from each line, so a secret masked only up to the edge of a piece
    // fails as well. The message gives the shift alone, not the whole report.
    ASSERT_EQ(got.find("first"), std::string::npos) << shift;
    ASSERT_EQ(got.find("second"), std::string::npos) << shift;
  }
}

// A JSON body is masked and handed on about 64 KiB of lines at a time. A secret whose spelling
// runs from the end of one element's line into the next may straddle two such pieces; the
// report is the unmasked report with every spelling masked, and in colour the same text with
// its sequences. With secrets that stay whole in colour, the masker colours the body and only
// the lines holding one go the plain road.
TEST(Trace, SecretValueAcrossTheJSONBodysWindows) {
  // The first value matches only across two lines: the end of one string, its comma, the line
  // break, six spaces of indent and the start of the next string. In the second set a\\b, with two
  // backslashes, is the spelling that the JSON text and the report use for the string a\b.
  const std::vector<std::string> secretSets[] = {
      {"or\",\n      \"fi", "plain-secret"},
      {"plain-secret", "a\\\\b"},
  };
  for (const std::vector<std::string>& values : secretSets) {
    const SecretValues secrets(values);
    // The shift lengthens the first element, which moves all later lines and so the places where
    // the pieces are cut.
    for (size_t shift : {0u, 1u, 5u, 11u, 17u, 40u}) {
      std::string body = "[\"" + std::string(shift, '.') + "\"";
      // Each round adds two lines of 27 and 40 bytes, so 6000 rounds give over 400000 bytes and
      // several cuts. The object added in every seventh round breaks the regular pattern and
      // brings in the value with the backslashes.
      for (int i = 0; i < 6000; ++i) {
        body += R"(, "last-of-a-line-or", "first-of-the-next-plain-secret")";
        if (i % 7 == 0) body += R"(, {"k": "a\\b", "n": [1, "x"]})";
      }
      body += "]";
      const exchange::RunResult run =
          ran(payload("GET", "http://h/"), std::nullopt, response(200, "OK", body));
      const std::string got = formatRunTrace(run, secrets);
      for (const std::string& value : values)
        EXPECT_EQ(got.find(value), std::string::npos) << value << " " << shift;
      // The reference masks the complete unmasked report in one go. Masking piece by piece must
      // give exactly the same text, so both a missed spelling and one masked too widely show up.
      EXPECT_EQ(got, secrets.mask(formatRunTrace(run))) << shift;
      std::string coloured;
      writeRunTrace([&](std::string_view s) { coloured.append(s); }, run, secrets, true);
      EXPECT_EQ(colour::withoutSequences(coloured), got) << shift;
    }
  }
}

TEST(TraceRequest, BodyAndContentTypeDecisions) {
  // The mode is trimmed but compared with its letter case, so "  form-data  " is a form and
  // "Form-Data" is raw. The body type is trimmed and compared in any case: " XML " gives
  // application/xml.
  struct Case {
    const char* name;
    std::string method, mode, type;
    std::vector<api::Header> headers;
    Map wantHeaders;
    std::string wantBody;
  } cases[] = {
      {"GET never shows a body", "GET", "raw", "json", {}, {}, ""},
      {"HEAD neither", "HEAD", "form-data", "", {}, {}, ""},
      {"OPTIONS neither", "OPTIONS", "x-www-form-urlencoded", "", {}, {}, ""},
      {"unknown method is GET", "TRACE", "raw", "", {}, {}, ""},
      {"POST with mode none", "POST", "none", "", {}, {}, ""},
      {"empty mode is raw",
       "POST",
       "",
       "",
       {},
       {{"Content-Type", "application/json"}},
       "password=***&x=1"},
      {"mode in other letter case is raw",
       "PATCH",
       "Form-Data",
       " XML ",
       {},
       {{"Content-Type", "application/xml"}},
       "password=***&x=1"},
      {"mode with spaces is form-data",
       "PUT",
       "  form-data  ",
       "",
       {},
       {{"Content-Type", "multipart/form-data"}},
       "f=v\npassword=***"},
      {"URL-encoded",
       "DELETE",
       "x-www-form-urlencoded",
       "",
       {},
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "u=1\ntoken=***"},
      {"saved content type wins in any case",
       "POST",
       "form-data",
       "",
       {{"content-TYPE", "text/csv"}},
       {{"content-TYPE", "text/csv"}},
       "f=v\npassword=***"},
      {"body type html",
       "POST",
       "raw",
       "HTML",
       {},
       {{"Content-Type", "text/html"}},
       "password=***&x=1"},
      {"unknown body type is JSON",
       "POST",
       "raw",
       "yaml",
       {},
       {{"Content-Type", "application/json"}},
       "password=***&x=1"},
      {"later of two equal names wins",
       "GET",
       "",
       "",
       {{"X-A", "1"}, {"X-A", "2"}, {"x-a", "3"}},
       {{"X-A", "2"}, {"x-a", "3"}},
       ""},
  };
  // Each case gets a raw body, form fields and URL-encoded fields at once. The expected body then
  // tells which source the mode chose: password=***&x=1 is raw, f=v with password=*** is
  // form-data, and u=1 with token=*** is URL-encoded.
  for (const auto& c : cases) {
    api::RunPayload p = payload(c.method, "http://h/");
    p.BodyMode = c.mode;
    p.BodyType = c.type;
    p.Body = "password=pw&x=1";
    p.Headers = c.headers;
    p.FormData = std::vector<api::KeyValue>{{"f", "v"}, {"password", "pw"}};
    p.UrlEncoded = std::vector<api::KeyValue>{{"u", "1"}, {"token", "t"}};
    TraceRequest got = buildTraceRequest(run::prepareRequest(p, std::nullopt));
    EXPECT_EQ(got.Headers, c.wantHeaders) << c.name;
    EXPECT_EQ(got.Body, c.wantBody) << c.name;
  }
}

TEST(Trace, EmptyRawPostShowsJSONContentTypeAndEmptyBody) {
  std::string got =
      formatRunTrace(ran(payload("POST", "http://h/"), std::nullopt, response(204, "")));
  // Searching for the whole run of lines also proves that nothing stands between the headers, the
  // empty body and the response.
  EXPECT_NE(got.find("  Headers:\n    Content-Type: application/json\n  Body:\n    (empty)\n"
                     "Response:\n"),
            std::string::npos)
      << got;
}

// No map and an empty map print alike. Entries come in byte order (A, a, b), an empty value leaves
// "a: " with its space, and each call appends to what out already holds.
TEST(TraceSections, KeyValueSection) {
  std::string out;
  appendKeyValueSection(out, "Headers", std::nullopt);
  appendKeyValueSection(out, "Cookies", Map{});
  appendKeyValueSection(out, "Headers", Map{{"b", "2"}, {"A", "1"}, {"a", ""}});
  EXPECT_EQ(out,
            "  Headers:\n    (none)\n"
            "  Cookies:\n    (none)\n"
            "  Headers:\n    A: 1\n    a: \n    b: 2\n");
}

// A body of nothing but whitespace counts as empty. Otherwise each line feed starts a new indented
// line, so "a\r\nb\n" ends with a line of four spaces, and CR and inner spaces are kept.
TEST(TraceSections, BodySection) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"", "  Body:\n    (empty)\n"},
      {" \r\n\t", "  Body:\n    (empty)\n"},
      {"one", "  Body:\n    one\n"},
      {"a\r\nb\n", "  Body:\n    a\r\n    b\n    \n"},
      {"\n x \n\n", "  Body:\n    \n     x \n    \n    \n"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendBodySection(out, "Body", c.body);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace kelvast::report
