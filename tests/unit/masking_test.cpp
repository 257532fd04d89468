// What the trace hides: sensitive names, query parameters, JSON members, text bodies, cookies.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "json/reader.h"
#include "json/writer.h"
#include "report/header_masking.h"
#include "report/masked_json.h"
#include "report/masked_text.h"
#include "report/masking.h"
#include "run/prepare.h"
#include "small_stack.h"

namespace kelvast::report {
namespace {

using Map = std::map<std::string, std::string>;

// A name is sensitive when it contains one of the words anywhere, whatever its case, so "compass"
// matches through "pass". The two halves of "api key" may be joined directly or by one "-" or "_";
// two underscores or a space break the match, and plain "auth" is not enough. "Authorization" and
// the cookie names count for headers, form fields and JSON members but not for query parameters.
TEST(SensitiveNames, KeyAndQueryPatterns) {
  struct Case {
    const char* name;
    bool key;    // header, form field, JSON member
    bool query;  // query parameter
  } cases[] = {
      {"password", true, true},
      {"user_password", true, true},
      {"pass", true, true},
      {"PassPhrase", true, true},
      {"passport", true, true},
      {"compass", true, true},
      {"token", true, true},
      {"x-auth-token", true, true},
      {"tokenizer", true, true},
      {"client_secret", true, true},
      {"apiKey", true, true},
      {"api_key", true, true},
      {"X-Api-Key", true, true},
      {"APIKEY", true, true},
      {"api\xe2\x84\xaa"
       "ey",
       true, true},                            // Kelvin sign folds to k
      {"PA\xc5\xbf\xc5\xbfWORD", true, true},  // long s folds to s
      {"Authorization", true, false},
      {"cookie", true, false},
      {"Set-Cookie", true, false},
      {"api__key", false, false},
      {"api key", false, false},
      {"X-Request-Id", false, false},
      {"Content-Type", false, false},
      {"auth", false, false},
      {"", false, false},
  };
  // Both predicates run on each row, so a change to one word list that leaks into the other shows
  // up at once. In this table, a name sensitive in a query is also sensitive as a key.
  for (const auto& c : cases) {
    EXPECT_EQ(isSensitiveKey(c.name), c.key) << c.name;
    EXPECT_EQ(isSensitiveQueryKey(c.name), c.query) << c.name;
  }
}

// The name alone decides and the value is never inspected: "session=1" is masked because it sits
// under "Cookie", and "r-1" passes because of its header name.
TEST(MaskHeaderValue, MasksByName) {
  EXPECT_EQ(maskHeaderValue("x-auth-token", "abc123"), "***");
  EXPECT_EQ(maskHeaderValue("Cookie", "session=1"), "***");
  EXPECT_EQ(maskHeaderValue("X-Request-Id", "r-1"), "r-1");
  EXPECT_EQ(maskHeaderValue("X-Empty", ""), "");
}

// The query is split into pairs, decoded, grouped by name in byte order, masked and encoded again,
// so even a URL without secrets may change its spelling. "a=2&b=0&a=1" becomes "a=2&a=1&b=0":
// names are sorted, but values of one name keep their order. Names are decoded before the check,
// which is why "%74oken=s" is masked as "token". Several values of a sensitive name shrink to a
// single mask, which also hides how many there were.
TEST(MaskURL, Table) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"names sorted even when nothing is sensitive", "https://api.test/users?b=2&a=1",
       "https://api.test/users?a=1&b=2"},
      {"byte order puts capitals first", "http://h/?b=1&B=2&a=3", "http://h/?B=2&a=3&b=1"},
      {"sensitive names masked, cookie is not a query word",
       "https://api.test/x?apiKey=k1&cookie=c&user_password=pw",
       "https://api.test/x?apiKey=%2A%2A%2A&cookie=c&user_password=%2A%2A%2A"},
      {"every value of a sensitive name becomes one mask", "http://h/p?token=a&x=1&token=b",
       "http://h/p?token=%2A%2A%2A&x=1"},
      {"values of one name keep their order", "http://h/p?a=2&b=0&a=1", "http://h/p?a=2&a=1&b=0"},
      {"spaces shown as plus", "http://h/p?q=a+b&r=c%20d", "http://h/p?q=a+b&r=c+d"},
      {"query escaping", "http://h/p?a=%E2%82%AC&b=\xc3\xa9&c=x/y:z",
       "http://h/p?a=%E2%82%AC&b=%C3%A9&c=x%2Fy%3Az"},
      {"escaped names decoded", "http://h/p?na%6De=v&%74oken=s",
       "http://h/p?name=v&token=%2A%2A%2A"},
      {"pair with semicolon dropped", "http://h/p?a=1;b=2&c=3", "http://h/p?c=3"},
      {"pair with bad escape dropped", "http://h/p?a=%zz&token=%4&b=1", "http://h/p?b=1"},
      {"empty pairs dropped, bare names get empty values", "http://h/p?a=1&&b&=v",
       "http://h/p?=v&a=1&b="},
      {"nothing left: no question mark", "http://h/p?a=%zz", "http://h/p"},
      {"bare trailing question mark kept", "http://h/p?", "http://h/p?"},
      {"no query at all", "http://h/p", "http://h/p"},
      {"fragment kept", "http://h/p?token=x#top", "http://h/p?token=%2A%2A%2A#top"},
      {"host without path", "http://h:8080?pass=1", "http://h:8080?pass=%2A%2A%2A"},
      {"path escaped", "http://h/a b/\xc3\xa9?x=1", "http://h/a%20b/%C3%A9?x=1"},
      {"escaped path spelling kept", "http://h/a%2Fb/c?x=1", "http://h/a%2Fb/c?x=1"},
      {"user name kept, password masked", "https://user:pw@h/?password=p",
       "https://user:%2A%2A%2A@h/?password=%2A%2A%2A"},
      {"user name alone kept", "https://user@h/", "https://user@h/"},
      {"empty password masked too", "https://user:@h/", "https://user:%2A%2A%2A@h/"},
      {"scheme lower-cased", "HTTP://h/?secret=s", "http://h/?secret=%2A%2A%2A"},
      {"relative reference", "/path?pass=1&a=2", "/path?a=2&pass=%2A%2A%2A"},
      {"opaque reference", "mailto:x@y?token=1", "mailto:x@y?token=%2A%2A%2A"},
      {"unreplaced placeholder in the path is escaped", "{{base}}/users?apiKey={{key}}",
       "%7B%7Bbase%7D%7D/users?apiKey=%2A%2A%2A"},
      {"unparseable: placeholder as host", "https://{{host}}/x?token=1",
       "https://{{host}}/x?token=1"},
      {"unparseable: bad port", "http://h:port/x?token=1", "http://h:port/x?token=1"},
      {"unparseable: open IPv6 literal", "http://[::1/x?token=1", "http://[::1/x?token=1"},
      {"unparseable: leading white space", " https://h/?token=1", " https://h/?token=1"},
      {"unparseable: control character", "http://h/\tx?token=1", "http://h/\tx?token=1"},
      {"unparseable: bad escape in path", "http://h/%zz?token=1", "http://h/%zz?token=1"},
      {"unparseable: missing scheme", "://h/?token=1", "://h/?token=1"},
      {"IPv6 host", "http://[::1]:8080/p?token=1", "http://[::1]:8080/p?token=%2A%2A%2A"},
      {"empty text", "", ""},
  };
  // The mask is re-encoded like any other value, so it shows as %2A%2A%2A.
  for (const auto& c : cases) {
    EXPECT_EQ(maskURL(c.in), c.want) << c.name;
  }
}

TEST(MaskURL, FragmentParameters) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"token answered into the fragment", "https://app.test/cb#access_token=tok123456&state=1",
       "https://app.test/cb#access_token=***&state=1"},
      {"an anchor stays as written", "https://h/doc#section-2", "https://h/doc#section-2"},
      {"pairs without a sensitive name stay", "https://h/doc#page=2&sort=a%2Cb",
       "https://h/doc#page=2&sort=a%2Cb"},
      {"a route with its own query, split at ';' too",
       "https://h/app#/done?id_token=t1;api_key=k&x=1",
       "https://h/app#/done?id_token=***;api_key=***&x=1"},
      {"escaped name decoded, spelling kept", "https://h/#%74oken=t&pass+word=p&q=a%20b",
       "https://h/#%74oken=***&pass+word=***&q=a%20b"},
      {"empty value masked too", "https://h/#token=", "https://h/#token=***"},
      {"a bare name is no pair", "https://h/#token", "https://h/#token"},
      {"value holding '=' masked whole", "https://h/#secret=a=b&c", "https://h/#secret=***&c"},
      {"a second '#' belongs to the fragment", "https://h/p#a#token=x",
       "https://h/p#a%23token=***"},
      {"query and fragment both", "https://h/p?token=q#token=f",
       "https://h/p?token=%2A%2A%2A#token=***"},
      {"masking again changes nothing", "https://h/cb#access_token=***&state=1",
       "https://h/cb#access_token=***&state=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskURL(c.in), c.want) << c.name;
  }
}

// A body that parses as JSON is written anew with two-space indents and sorted members, so the
// expected text differs from the input even where nothing is masked. A sensitive name replaces its
// whole value whatever the type: 123, null, an array and {"a": 1} all turn into the string "***".
// The word=value rule for text is not applied inside strings of a JSON body, as the "token=abc"
// row shows.
TEST(MaskBodyString, JSONBodies) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"top-level and nested secrets, members sorted",
       R"({"token": 123, "data": [1, 2], "user": {"name": "ann", "password": {"a": 1}}})",
       "{\n"
       "  \"data\": [\n"
       "    1,\n"
       "    2\n"
       "  ],\n"
       "  \"token\": \"***\",\n"
       "  \"user\": {\n"
       "    \"name\": \"ann\",\n"
       "    \"password\": \"***\"\n"
       "  }\n"
       "}"},
      {"objects inside arrays inside objects",
       R"([{"items": [{"id": 1, "client_secret": "s1"}, {"apiKey": ["k"]}]}])",
       "[\n"
       "  {\n"
       "    \"items\": [\n"
       "      {\n"
       "        \"client_secret\": \"***\",\n"
       "        \"id\": 1\n"
       "      },\n"
       "      {\n"
       "        \"apiKey\": \"***\"\n"
       "      }\n"
       "    ]\n"
       "  }\n"
       "]"},
      {"names merely containing the words",
       R"({"passport": "P1", "compass": "N", "tokenizer": "t", "Cookie": null, "ok": true})",
       "{\n  \"Cookie\": \"***\",\n  \"compass\": \"***\",\n  \"ok\": true,\n"
       "  \"passport\": \"***\",\n  \"tokenizer\": \"***\"\n}"},
      {"surrounding white space dropped", " \n {\"a\":1}\r\n", "{\n  \"a\": 1\n}"},
      {"numbers in shortest form", "[1.50, 1e21, 1e-7, 100, -0.5, 1e20, 0.000001]",
       "[\n  1.5,\n  1e+21,\n  1e-7,\n  100,\n  -0.5,\n  100000000000000000000,\n  0.000001\n]"},
      {"escaping", R"({"h": "<b>&\u00e9\n\u2028/"})",
       "{\n  \"h\": \"\\u003cb\\u003e\\u0026\xc3\xa9\\n\\u2028/\"\n}"},
      {"invalid UTF-8 becomes U+FFFD", "[\"a\xff\"]", "[\n  \"a\xef\xbf\xbd\"\n]"},
      {"later duplicate wins", R"({"a": 1, "a": 2})", "{\n  \"a\": 2\n}"},
      {"empty containers", R"({"a": {}, "b": []})", "{\n  \"a\": {},\n  \"b\": []\n}"},
      {"a JSON string is left as it is", R"("token=abc")", R"("token=abc")"},
      {"scalars", "null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskBodyString(c.in), c.want) << c.name;
  }
}

TEST(MaskBodyString, TextBodies) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"form-like text", "password=hunter2&mode=on", "password=***&mode=on"},
      {"word inside a longer name", "access_token=abc.def&user=x", "access_token=***&user=x"},
      {"word keeps its spelling", "Password=Secret1 next", "Password=*** next"},
      {"value ends at white space", "a token=t1\tb apiKey=k2\nc", "a token=***\tb apiKey=***\nc"},
      {"spaces around = are no assignment", "password = hunter2", "password = hunter2"},
      {"empty value is no assignment", "password=&x=1", "password=&x=1"},
      {"untrimmed body kept", "  secret=s  \n", "  secret=***  \n"},
      {"several, left to right", "pass=1&api-key=2&API_KEY=3", "pass=***&api-key=***&API_KEY=***"},
      {"JSON followed by text is text", "{\"password\":\"x\"} password=abc",
       "{\"password\":\"***\"} password=***"},
      {"number beyond double range makes it text", "{\"n\": 1e400, \"token\": \"t\"}",
       "{\"n\": 1e400, \"token\": \"***\"}"},
      {"byte-order mark makes it text", "\xef\xbb\xbf{\"x\":\"token=1\"}",
       "\xef\xbb\xbf{\"x\":\"token=***"},
      {"invalid UTF-8 does not end a secret",
       "token=ab\xff\xfe"
       "cd&x=1",
       "token=***&x=1"},
      {"a secret of invalid bytes only", "pass=\xff\xff rest", "pass=*** rest"},
      {"invalid bytes elsewhere kept", "\xfftoken=a \xfe", "\xfftoken=*** \xfe"},
      {"nothing to mask", "hello world", "hello world"},
      {"folded letters", "pa\xc5\xbf\xc5\xbfword=1 x", "pa\xc5\xbf\xc5\xbfword=*** x"},
      {"blank body unchanged", " \n\t", " \n\t"},
      {"empty body", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskBodyString(c.in), c.want) << c.name;
  }
}

// Bodies that are almost JSON are masked as text, yet what reads as a member keeps its name and
// loses its whole value, whatever the value's kind.
TEST(MaskBodyString, AlmostJSONLosesSensitiveMemberValues) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"two documents", R"({"user":"ann","password":"hunter2pw"}{"token":"tok-1"})",
       R"({"user":"ann","password":"***"}{"token":"***"})"},
      {"one document a line", "{\"id\":1,\"token\":\"tok-1\"}\n{\"id\":2,\"token\":\"tok-2\"}\n",
       "{\"id\":1,\"token\":\"***\"}\n{\"id\":2,\"token\":\"***\"}\n"},
      {"trailing comma", R"({"password": "hunter2pw", "user": "ann",})",
       R"({"password": "***", "user": "ann",})"},
      {"raw control characters in the string", "{\"password\": \"hun\nter\t2pw\", \"a\": 1}",
       "{\"password\": \"***\", \"a\": 1}"},
      {"NaN and Infinity", R"({"pin": NaN, "api_key": Infinity, "token": -Infinity})",
       R"({"pin": NaN, "api_key": "***", "token": "***"})"},
      {"number out of range", R"({"secret": 1e400})", R"({"secret": "***"})"},
      {"leading byte-order mark", "\xef\xbb\xbf{\"password\":\"hunter2pw\"}",
       "\xef\xbb\xbf{\"password\":\"***\"}"},
      {"JSONP", R"(cb({"password":"hunter2pw","n":2});)", R"(cb({"password":"***","n":2});)"},
      {"guard prefix", ")]}',\n{\"token\": \"tok-1\"}", ")]}',\n{\"token\": \"***\"}"},
      {"line and block comments",
       "{\n  // the user's \"primary\" key\n  \"apiKey\": \"k-1\", /* \"x\": \" */ \"b\": 2\n}",
       "{\n  // the user's \"primary\" key\n  \"apiKey\": \"***\", /* \"x\": \" */ \"b\": 2\n}"},
      {"cut short", R"({"user": "ann", "password": "hunter2)",
       R"({"user": "ann", "password": "***")"},
      {"objects and arrays whole, strings inside respected",
       R"({"token": {"a": "}", "b": [1, "]"]}, "n": 1, "secret": [[1], {"c": 2}], "m": 2}{)",
       R"({"token": "***", "n": 1, "secret": "***", "m": 2}{)"},
      {"literals and bare words", "{\"pass\": true, \"token\": null,\n\"secret\": hunter 2pw\n}x",
       "{\"pass\": \"***\", \"token\": \"***\",\n\"secret\": \"***\"\n}x"},
      {"escaped and folded names", R"({"pass\u0077ord": "a", "API-KEY" : "b", "x": 1} z)",
       R"({"pass\u0077ord": "***", "API-KEY" : "***", "x": 1} z)"},
      {"nested under a harmless name", R"({"data": {"list": [{"password": 7}]}} z)",
       R"({"data": {"list": [{"password": "***"}]}} z)"},
      {"a name inside a string is no member", R"(["say \"token\": x", 1] z)",
       R"(["say \"token\": x", 1] z)"},
      {"an unclosed comment is text", "/* a /* b */ \"token\": 1,\n/* \"secret\": \"s\"",
       "/* a /* b */ \"token\": \"***\",\n/* \"secret\": \"***\""},
      {"a URL is no comment", "see https://h/x \"token\": \"t-1\"",
       "see https://h/x \"token\": \"***\""},
      {"no value after the colon", R"({"token": })", R"({"token": })"},
      {"name=value pairs still masked", R"({"note": "token=abc", "password": "hunter2pw"} x)",
       R"({"note": "token=*** "password": "***"} x)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskBodyString(c.in), c.want) << c.name;
    EXPECT_EQ(maskTextMembers(c.want).value_or(c.want), c.want) << c.name << ": masked again";
  }
}

TEST(MaskBodyString, MultipartPartsWithSensitiveNames) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"the content of a sensitive part",
       "--XyZ\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nann\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nhunter 2pw\r\n"
       "--XyZ--\r\n",
       "--XyZ\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nann\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n***\r\n"
       "--XyZ--\r\n"},
      {"several lines, other headers, bare line feeds, header in any case",
       "--b\nCONTENT-DISPOSITION: form-data; filename=\"a.txt\"; name=api_key\n"
       "Content-Type: text/plain\n\nline 1\n-- not the boundary\nline 3\n--b--\n",
       "--b\nCONTENT-DISPOSITION: form-data; filename=\"a.txt\"; name=api_key\n"
       "Content-Type: text/plain\n\n***\n--b--\n"},
      {"a file name alone is no field name",
       "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"token.txt\"\r\n\r\n"
       "data\r\n--b--\r\n",
       "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"token.txt\"\r\n\r\n"
       "data\r\n--b--\r\n"},
      {"cut short: to the end",
       "--b\r\nContent-Disposition: form-data; name=\"secret\"\r\n\r\nhunter2pw",
       "--b\r\nContent-Disposition: form-data; name=\"secret\"\r\n\r\n***"},
      {"a part cut off before its blank line has no content",
       "--b\nContent-Disposition: form-data; name=\"token\"\n--b\n"
       "Content-Disposition: form-data; name=\"user\"\n\nann\n--b\n"
       "Content-Disposition: form-data; name=\"pass\"\n\nhunter2pw\n--b--",
       "--b\nContent-Disposition: form-data; name=\"token\"\n--b\n"
       "Content-Disposition: form-data; name=\"user\"\n\nann\n--b\n"
       "Content-Disposition: form-data; name=\"pass\"\n\n***\n--b--"},
      {"a header line without a boundary is no part",
       "Content-Disposition: form-data; name=\"token\"\n\nvisible\n",
       "Content-Disposition: form-data; name=\"token\"\n\nvisible\n"},
      // Read in the original, the quote in the masked content would pair with the one before
      // "token", and the member after the form would be shown in clear.
      {"members are read in the text as shown, after the parts",
       "--B\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nsay \"hi\r\n--B--\r\n"
       "{\"token\": \"abc\"}",
       "--B\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n***\r\n--B--\r\n"
       "{\"token\": \"***\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskBodyString(c.in), c.want) << c.name;
    EXPECT_EQ(maskTextMembers(c.want).value_or(c.want), c.want) << c.name << ": masked again";
  }
}

// With 20000 separate secrets in one body, a search that stops after the first match, or after
// some number of matches, fails here.
TEST(MaskBodyString, LargeTextBodyMasksEveryOccurrence) {
  std::string in, want;
  // The counter stands in the secret and also in the kept part of the line. The expected text
  // drops the first and keeps the second, so a lost, repeated or swapped line is noticed as well
  // as an unmasked value.
  for (int i = 0; i < 20000; ++i) {
    in += "line " + std::to_string(i) + " token=v" + std::to_string(i) + "\n";
    want += "line " + std::to_string(i) + " token=***\n";
  }
  EXPECT_EQ(maskBodyString(in), want);
}

// The direct road for JSON bodies must agree with reading a json::Value, masking and writing it.
std::optional<std::string> maskThroughValue(std::string_view text) {
  // A parse failure becomes nullopt, which is also how maskJSONText reports text it does not take
  // as JSON. Comparing the two optionals thus checks that both roads reject the same inputs, not
  // only that they write the same output.
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return json::writeIndented(maskJSONValue(std::move(*v)));
}

TEST(MaskJSONText, AgreesWithMaskingAParsedValue) {
  // Expected results are computed by maskThroughValue, so valid and broken documents can stand
  // side by side. Nesting stops at 1000 because the roads part beyond it: json::parse refuses 1001
  // levels, while maskJSONText goes on, as HasNoDepthLimit checks.
  std::vector<std::string> inputs = {
      R"({"b": 1, "a": {"token": [1, {"x": 2}], "z": [], "y": {}}, "a": {"pass": 3}})",
      R"({"x": 1, "password": 2, "x": 3, "password": {"deep": [4]}})",
      R"([[], [[]], {}, [{}], "\u00e9\ud83d\ude00\ud800", -0, 1E400])",
      R"([1e-400, 5e-324, 1.7976931348623157e308, 123456789012345678901234567890])",
      "{\"k\": \"a\xff"
      "b\", \"\xfe\": null}",
      R"({"": 1, "A": 2, "a": 3, "\u0000": 4})",
      R"({"to\u006ben": 1, "a\"b": "x\/y\u0041\b\f", "<k>": "&"})",
      "[\"\xe2\x80\xa8\", \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\", \"\xed\xa0\x80\"]",
      "[\"tab\there\"]",
      "[\"raw\x01control\"]",
      R"(["\x", "\u12"])",
      " [1] ",
      "[1]\v",
      "",
      "[\"unterminated]",
      R"({"token": [1, 2,]})",
      R"({"a": 1} {"b": 2})",
      R"({"secret": tru})",
      R"("just a string")",
      "12.50",
      R"({"a":)",
      std::string(999, '[') + std::string(999, ']'),
      std::string(1000, '[') + std::string(1000, ']'),
  };
  // Random documents with repeated and sensitive names, some of them cut short.
  std::mt19937 rng(12345);
  // "id" is listed twice, so it is drawn in 2 of 9 cases and objects often repeat a name. Repeats
  // exercise the rule that the later member wins, and "token", "Password" and "api_key" bring in
  // masking.
  const char* names[] = {"id", "token", "a", "b", "Password", "list", "x", "api_key", "id"};
  // Gives a number from 0 to n - 1. n must be positive, since the remainder by zero is undefined.
  // The fixed seed above makes the engine deliver the same sequence on each run.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The generator calls itself for nested values, so it needs a named type: a lambda declared with
  // auto cannot refer to its own variable while that type is still being deduced.
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    // This bound ends the recursion. Up to depth 4 the choice is 0 to 6, where 4 gives an array
    // and both 5 and 6 give an object; from depth 5 on only the scalars 0 to 3 remain.
    int k = depth > 4 ? pick(4) : pick(7);
    switch (k) {
      case 0:
        return std::to_string(pick(2000) - 1000) + (pick(2) ? ".25" : "");
      case 1:
        return pick(2) ? "true" : "null";
      case 2:
        return "\"s<" + std::to_string(pick(50)) + "\\n\"";
      case 3:
        // Exponents run from -30 to 29, which covers both changes between plain and exponent
        // notation, at 1e-6 and at 1e21.
        return "1e" + std::to_string(pick(60) - 30);
      case 4: {
        std::string out = "[";
        // The length is drawn once in the loop header's first part. Drawing it in the condition
        // would pick a new limit on each turn. Zero is possible and yields the empty array "[]".
        for (int i = 0, n = pick(4); i < n; ++i)
          out += (i ? ", " : "") + gen(depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        // Zero to four members. The separator is wrapped in std::string because adding two
        // character pointers does not compile; in the array case the string returned by gen
        // already makes the addition valid.
        for (int i = 0, n = pick(5); i < n; ++i)
          out += std::string(i ? ", " : "") + "\"" + names[pick(9)] + "\": " + gen(depth + 1);
        return out + "}";
      }
    }
  };
  for (int i = 0; i < 300; ++i) {
    std::string doc = gen(0);
    inputs.push_back(doc);
    // Without its last character an array or object is incomplete, but a number may stay valid:
    // "100" becomes "10". Either way the two roads must agree. The subtraction cannot wrap, since
    // gen returns at least one character; the document "0" just turns into the empty text.
    inputs.push_back(doc.substr(0, doc.size() - 1));
  }
  // Objects too large to be reordered on the spot, nested in each other, repeated and masked.
  std::string list = "[";
  // The list starts with its bracket, so a size above 1 means an element is already there and a
  // comma is due. Since gen never returns an empty string, each turn adds text and the loop ends
  // once 100000 bytes are reached.
  while (list.size() < 100000)
    list += (list.size() > 1 ? ", " : "") + gen(1);
  list += "]";
  // "y" comes before "x" here but after it in the output, so a member of about 100 KB has to
  // change places with a tiny one.
  const std::string large = R"({"y": )" + list + R"(, "x": 1})";
  // "z" occurs twice: the first, large value must vanish completely in favour of the later list.
  // "token" holds the same large object and must shrink to a mask, while "m" keeps it, so a mix-up
  // between dropped, masked and kept parts shows.
  inputs.push_back(R"({"z": )" + large + R"(, "a": {"y": )" + large + R"(, "b": 1}, "z": )" + list +
                   R"(, "token": )" + large + R"(, "m": )" + large + "}");
  inputs.push_back("[" + large + ", " + list + ", " + large + "]");
  for (const std::string& in : inputs) {
    EXPECT_EQ(maskJSONText(in), maskThroughValue(in)) << in;
  }
}

// The lines as a JSONLinesMasker hands them on, joined; none when it finds no JSON value (and
// then it must hand on nothing).
std::optional<std::string> streamedLines(std::string_view text, bool colour, JSONMaskingSizes sizes,
                                         size_t* pieces = nullptr, size_t* largest = nullptr) {
  JSONLinesMasker masker(text, colour, sizes);
  std::string joined;
  size_t count = 0;
  masker.write([&](std::string_view piece) {
    EXPECT_FALSE(piece.empty() || piece.back() == '\n');
    if (count++ > 0) joined.push_back('\n');
    joined.append(piece);
    if (largest != nullptr) *largest = std::max(*largest, piece.size());
  });
  if (pieces != nullptr) *pieces = count;
  if (!masker.isJSON()) {
    EXPECT_EQ(count, 0u);
    return std::nullopt;
  }
  return joined;
}

// Handed on a window at a time, with objects put in order before they are written from the size
// given on (the road of large objects, taken here by small ones), the lines are those of the
// whole text masked at once: members in order or not, equal names, sensitive members whose
// values hold objects, objects of either road inside each other, numbers in and not in their
// shortest form, and texts that turn out not to be JSON only at their end.
TEST(MaskJSONText, HandedOnInWindowsAsWritten) {
  std::vector<std::string> inputs = {
      R"({"a": 1, "b": [1, 2], "c": {"x": 1, "y": 2}})",
      R"({"c": 1, "b": {"z": [3, {"y": 1, "x": 2}], "a": 0}, "a": [{"q": 1, "p": 2}]})",
      R"({"x": 1, "password": 2, "x": 3, "password": {"deep": [4]}, "a": 0})",
      R"({"token": {"b": 1, "a": [{"d": 1, "c": 2}]}, "id": 7, "session": "s\"x"})",
      R"({"b": {"token": [1, {"y": 2, "x": 1}], "a": "\u00e9<>"}, "a": -0.0})",
      R"([1.50, 100, 0.000001, 1e5, 1E400, 123456789012345678, -0, 2.5e-3, 0.1])",
      R"({"n2": 1.0, "n1": 12345678901234567890, "n0": 1e-7})",
      R"([{"b": 1, "a": 2}, {"a": 1, "b": 2}, {"b": 1, "b": 2, "a": 3}])",
      R"({"b": 1, "a": 2})"
      "x",
      R"([{"a": 1}, {"b": 2}, {"c": tru}])",
      R"({"b": [1, 2, 3], "a": {"c": 1, "token": [1, 2,]}})",
  };
  std::mt19937 rng(4242);
  const char* names[] = {"id", "token", "a", "b", "Password", "list", "x", "api_key", "z"};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    switch (depth > 4 ? pick(3) : pick(6)) {
      case 0:
        return std::to_string(pick(2000) - 1000) + (pick(2) ? ".250" : "");
      case 1:
        return pick(2) ? "\"s<" + std::to_string(pick(50)) + "\\n\""
                       : "1e" + std::to_string(pick(30));
      case 2:
        return pick(2) ? "true" : "null";
      case 3: {
        std::string out = "[";
        for (int i = 0, n = pick(5); i < n; ++i)
          out += (i ? ", " : "") + gen(depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (int i = 0, n = pick(6); i < n; ++i)
          out += std::string(i ? ", " : "") + "\"" + names[pick(9)] + "\": " + gen(depth + 1);
        return out + "}";
      }
    }
  };
  for (int i = 0; i < 200; ++i) {
    std::string doc = gen(0);
    inputs.push_back(doc);
    inputs.push_back(doc.substr(0, doc.size() - 1));
  }
  const JSONMaskingSizes sizes[] = {{}, {1, 1}, {2, 16}, {24, 3}, {80, 40}};
  for (const std::string& in : inputs) {
    for (bool colour : {false, true}) {
      const std::optional<std::string> whole = maskJSONLines(in, colour);
      for (const JSONMaskingSizes& s : sizes) {
        EXPECT_EQ(streamedLines(in, colour, s), whole)
            << in << " colour " << colour << " sizes " << s.largeObject << "/" << s.window;
      }
    }
    if (auto whole = maskJSONLines(in)) {
      EXPECT_EQ(indentJSONLines(*whole), maskThroughValue(in));
    }
  }
}

// A large body goes in pieces of about a window, whatever the order of its members: objects of
// 64 KiB and more (the outer object, the list's records here) are never held whole, and a
// small object out of order is held only until it ends.
TEST(MaskJSONText, LargeBodiesGoInWindows) {
  std::string records;
  for (int i = 0; i < 20000; ++i) {
    records += std::string(i ? ", " : "") + R"({"name": "user )" + std::to_string(i) +
               R"(", "id": )" + std::to_string(i) + R"(, "token": "t", "tags": ["b", "a"]})";
  }
  const std::string bodies[] = {
      "[" + records + "]",
      R"({"total": 20000, "data": [)" + records + R"(], "api_key": {"b": [)" + records + "]}}",
      R"({"z": {)" + std::string(R"("b": 1, "a": )") + "[" + records + R"(]}, "a": 1})",
  };
  for (const std::string& body : bodies) {
    size_t pieces = 0;
    size_t largest = 0;
    auto lines = streamedLines(body, false, {}, &pieces, &largest);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, maskJSONLines(body));
    EXPECT_GT(pieces, lines->size() / (80u << 10));
    EXPECT_LT(largest, size_t{80} << 10);
  }
}

// Nested arrays as the writer indents them, the outermost written at the given depth.
std::string indentedNestedArrays(int count, int depth) {
  // All arrays but the innermost open on a line of their own, and the innermost is written as
  // "[]". For count 3 and depth 0 the first loop adds "[" with a line break and 2 spaces, then "["
  // with a line break and 4 spaces. After "[]" the second loop closes with "]" at 2 spaces and
  // then at 0.
  std::string out;
  for (int i = 0; i + 1 < count; ++i)
    out += "[\n" + std::string(static_cast<size_t>(2 * (depth + i + 1)), ' ');
  out += "[]";
  // Starts at count - 2 because the innermost array has already been closed. The index is signed,
  // so a count of 1 starts it at -1, skips the loop and leaves just "[]".
  for (int i = count - 2; i >= 0; --i)
    out += "\n" + std::string(static_cast<size_t>(2 * (depth + i)), ' ') + "]";
  return out;
}

// Past the depth the value tree accepts, a body is still masked as JSON rather than as text,
// which knows nothing of members: no depth may show a secret.
TEST(MaskJSONText, HasNoDepthLimit) {
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  // This is the premise of the whole test: if the parser ever accepted 1001 levels, the next check
  // would no longer prove that masking works past the parser's limit. ASSERT therefore stops here.
  ASSERT_FALSE(json::parse(deep));
  // The deep array is a member value one level inside the object, hence the depth argument 1. "d"
  // is sorted before "password" although it comes second in the input.
  EXPECT_EQ(maskBodyString(R"({"password":"hunter2","d":)" + deep + "}"),
            "{\n  \"d\": " + indentedNestedArrays(1001, 1) + ",\n  \"password\": \"***\"\n}");

  // Deeper than a frame per level would allow on this stack, objects (members out of order) and
  // arrays alternating.
  constexpr size_t kLevels = 1500;
  auto spaces = [](size_t depth) { return std::string(2 * depth, ' '); };
  std::string nested, want;
  // Each turn opens two containers: the object at depth 2i and its array at 2i + 1, with the next
  // object at 2i + 2. "b" arrives before "a" but must be written after it, so at all 1500 levels
  // the earlier member has to wait until everything nested inside the later one is done.
  for (size_t i = 0; i < kLevels; ++i) {
    nested += R"({"b": 1, "a": [)";
    want += "{\n" + spaces(2 * i + 1) + "\"a\": [\n" + spaces(2 * i + 2);
  }
  nested += R"({"token": "s3cret", "id": 7})";
  want += "{\n" + spaces(2 * kLevels + 1) + "\"id\": 7,\n" + spaces(2 * kLevels + 1) +
          "\"token\": \"***\"\n" + spaces(2 * kLevels) + "}";
  // Closes the levels from the inside out. The decrement sits in the condition because the index
  // is unsigned: a test for i >= 0 would always hold and the loop would never end.
  for (size_t i = kLevels; i-- > 0;) {
    nested += "]}";
    want +=
        "\n" + spaces(2 * i + 1) + "],\n" + spaces(2 * i + 1) + "\"b\": 1\n" + spaces(2 * i) + "}";
  }
  // Only the outermost closing brace is missing, so the fault appears after all levels have been
  // read. The answer must still be a plain nullopt, with no partial output.
  const std::string cut = nested.substr(0, nested.size() - 1);
  // 256 << 10 is 262144 bytes for about 3000 nested containers, or some 87 bytes each, too little
  // for a recursive call per level. Both the complete and the cut document are handled inside the
  // callback, so success and failure are each tried under this limit.
  EXPECT_TRUE(test_support::succeedsOnSmallStack(
      256 << 10, [&] { return maskJSONText(nested) == want && !maskJSONText(cut); }));

  // The secret lies 600 arrays deep within the value of "token", which itself sits below 600
  // arrays. The total passes the parser's limit, and the masked value has to be skipped to its
  // matching end, however deep it goes.
  std::string sensitiveDeep = std::string(600, '[') + "{\"token\": " + std::string(600, '[') +
                              "\"s3cret\"" + std::string(600, ']') + "}" + std::string(600, ']');
  auto masked = maskJSONText(sensitiveDeep);
  // The optional is dereferenced below, so a rejected document must end the test here. An empty
  // result must not pass for one without secrets.
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->find("s3cret"), std::string::npos);
  EXPECT_NE(masked->find("\"token\": \"***\""), std::string::npos);
}

TEST(MaskJSONText, NumbersAgreeWithTheWriter) {
  std::vector<std::string> literals = {"0",
                                       "-0",
                                       "0.0",
                                       "-0.000",
                                       "1.50",
                                       "100",
                                       "0.000001",
                                       "0.0000010",
                                       "0.0000001",
                                       "-0.00000012",
                                       "123456789012345",
                                       "1234567890123456",
                                       "12345678901234567890123",
                                       "100000000000000000000",
                                       "1000000000000000000000",
                                       "0.1",
                                       "0.30000000000000004",
                                       "9007199254740993",
                                       "999999999999999.9",
                                       "1.000000000000001",
                                       "5e-324",
                                       "1E2",
                                       "-1e-7",
                                       "12345678901234567890",
                                       "9223372036854775808",
                                       "18446744073709551616",
                                       "1.7976931348623157e308",
                                       "99999999999999990000"};
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) {
    // Builds a literal that is valid JSON by construction. Zero integer digits become a single
    // "0"; otherwise the first digit is 1 to 9, because JSON forbids leading zeros.
    std::string lit = rng() % 4 == 0 ? "-" : "";
    int intDigits = static_cast<int>(rng() % 19);
    lit += intDigits == 0 ? "0" : std::to_string(1 + rng() % 9);
    for (int k = 1; k < intDigits; ++k)
      lit += static_cast<char>('0' + rng() % 10);
    // Up to eight zeros come first, then at least one more digit, as JSON requires a digit after
    // the point. With "0" in front, seven zeros and "12" give 0.000000012, which must be written
    // as 1.2e-8 and so crosses the threshold at 1e-6.
    if (rng() % 2) {
      lit += '.';
      for (int k = 0, z = static_cast<int>(rng() % 9); k < z; ++k)
        lit += '0';
      for (int k = 0, n = 1 + static_cast<int>(rng() % 12); k < n; ++k)
        lit += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 8 == 0) {
      lit += 'e';
      // The cast comes before the subtraction because the engine's result is unsigned: 3 - 25
      // would wrap round to a huge number instead of giving -22.
      lit += std::to_string(static_cast<int>(rng() % 50) - 25);
    }
    literals.push_back(lit);
  }
  // Around the thresholds of the notation and the edges of the integer types: up to 17
  // significant digits (more than a double holds) at the decimal exponents where the form changes.
  const int exponents[] = {-324, -323, -308, -8, -7, -6, -5, 14, 15,
                           16,   17,   18,   19, 20, 21, 22, 307};
  for (int i = 0; i < 3000; ++i) {
    std::string lit = rng() % 4 == 0 ? "-" : "";
    lit += static_cast<char>('1' + rng() % 9);
    int more = static_cast<int>(rng() % 17);
    // The point is added only if digits follow, since "5." is not valid JSON.
    if (more > 0) lit += '.';
    for (int k = 0; k < more; ++k)
      lit += rng() % 3 == 0 ? '9' : static_cast<char>('0' + rng() % 10);
    // The largest possible value stays just below 1e308 and so within the range of a double. At
    // the other end, -324 and -323 reach the smallest subnormal numbers and values that round to
    // zero.
    lit += 'e' + std::to_string(exponents[rng() % std::size(exponents)]);
    literals.push_back(lit);
  }
  for (const std::string& lit : literals) {
    std::string doc = "[" + lit + "]";
    EXPECT_EQ(maskJSONText(doc), maskThroughValue(doc)) << lit;
  }
}

// Every road that writes a double: the shortest digits that read back to it, then zeros up to the
// point, in plain notation from 1e-6 up to 1e21 and in exponent notation outside.
TEST(NumberForms, ShortestDigitsOnEveryRoad) {
  // For 12345678901234567890 the digits 12345678901234567 already identify the double, and three
  // zeros fill the places up to the point. 9007199254740993 is 2^53 + 1, which no double can hold,
  // so it reads as the even neighbour ending in 2. 99999999999999990000 reads as
  // 99999999999999983616; of the 16-digit forms that lead back to it, the one ending in 80000 is
  // nearest and is the one written.
  struct Case {
    const char* literal;
    const char* want;
  } cases[] = {
      {"12345678901234567890", "12345678901234567000"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1e-7", "1e-7"},
      {"9.999999999999999e-8", "1e-7"},
      {"1.0000000000000001e-7", "1.0000000000000001e-7"},
      {"-0.0000001234", "-1.234e-7"},
      {"1e-6", "0.000001"},
      {"9.99999999999999e-7", "9.99999999999999e-7"},
      {"1.000000000000001e-6", "0.000001000000000000001"},
      {"1e20", "100000000000000000000"},
      {"1.2345678901234567e20", "123456789012345670000"},
      {"99999999999999990000", "99999999999999980000"},
      {"999999999999999900000", "999999999999999900000"},
      {"1e21", "1e+21"},
      {"1.0000000000000001e21", "1.0000000000000001e+21"},
      {"9007199254740992", "9007199254740992"},
      {"9007199254740993", "9007199254740992"},
      {"-9007199254740993", "-9007199254740992"},
      {"9223372036854775807", "9223372036854776000"},
      {"9223372036854775808", "9223372036854776000"},
      {"18446744073709551615", "18446744073709552000"},
      {"18446744073709551616", "18446744073709552000"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"-1.7976931348623157e308", "-1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"-0", "-0"},
      {"-0.0e5", "-0"},
      {"0", "0"},
      {"4.35", "4.35"},
  };
  for (const auto& c : cases) {
    // The literal is first read and written without any document around it, so a failure of only
    // the later checks points at the document roads and not at the number code they share.
    auto d = json::numberValue(c.literal);
    ASSERT_TRUE(d) << c.literal;
    std::string written;
    json::appendNumber(written, *d);
    EXPECT_EQ(written, c.want) << "writer: " << c.literal;
    const std::string doc = std::string("[") + c.literal + "]";
    EXPECT_EQ(json::writeCompact(*json::parse(doc)), std::string("[") + c.want + "]")
        << "compact value: " << c.literal;
    const std::string indented = std::string("[\n  ") + c.want + "\n]";
    EXPECT_EQ(maskThroughValue(doc), indented) << "masked value: " << c.literal;
    EXPECT_EQ(maskJSONText(doc), indented) << "one pass: " << c.literal;
  }
  // A computed double rather than a literal: the sum differs from the double nearest to 0.3, and
  // all 17 digits are needed to tell the two apart.
  std::string sum;
  json::appendNumber(sum, 0.1 + 0.2);
  EXPECT_EQ(sum, "0.30000000000000004");
}

TEST(MaskJSONText, StringsAgreeWithTheReaderAndWriter) {
  const std::vector<std::string> pieces = {"a",
                                           "Z9",
                                           " ",
                                           "<",
                                           ">",
                                           "&",
                                           "\xc3\xa9",
                                           "\xe2\x80\xa8",
                                           "\xe2\x80\xa9",
                                           "\xf0\x9f\x98\x80",
                                           "\xff",
                                           "\xe2\x82",
                                           "\xed\xa0\x80",
                                           "\\n",
                                           "\\t",
                                           "\\\"",
                                           "\\\\",
                                           "\\/",
                                           "\\b",
                                           "\\f",
                                           "\\r",
                                           "\\u00e9",
                                           "\\u003C",
                                           "\\u2028",
                                           "\\ud83d\\ude00",
                                           "\\ud800",
                                           "\\udc00x",
                                           "\\u0001",
                                           "\\u007f",
                                           "\\uzzzz",
                                           "\\q",
                                           "\x01",
                                           "\t",
                                           "\\u0041",
                                           "\x7f",
                                           "to\\u006ben",
                                           "pass"};
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; ++i) {
    std::string str;
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k)
      str += pieces[rng() % pieces.size()];
    std::string asValue = "[\"" + str + "\"]";
    std::string asName = "{\"" + str + "\": 1, \"b\": 2}";
    EXPECT_EQ(maskJSONText(asValue), maskThroughValue(asValue)) << asValue;
    EXPECT_EQ(maskJSONText(asName), maskThroughValue(asName)) << asName;
  }
}

// "auth" is not a sensitive name, so masking goes down into it and replaces only "secret" below,
// together with the array it held. Arrays within arrays are searched too. A bare string has no
// member name and stays as it is, even if it reads like password=1.
TEST(MaskJSONValue, ReplacesWholeSubtreesOnlyUnderSensitiveNames) {
  auto v = json::parse(R"({"auth": {"secret": [1, {"x": 2}]}, "list": [[{"pass": false}]]})");
  ASSERT_TRUE(v);
  auto want = json::parse(R"({"auth": {"secret": "***"}, "list": [[{"pass": "***"}]]})");
  EXPECT_EQ(maskJSONValue(*v), *want);
  auto scalar = json::Value(std::string("password=1"));
  EXPECT_EQ(maskJSONValue(scalar), scalar);
}

TEST(RenderKeyValueList, MasksSubstitutesAndKeepsOrder) {
  run::Variables vars = Map{{"field", "pass"}, {"v", "val"}};
  api::List<api::KeyValue> fields = std::vector<api::KeyValue>{{"b", "2&x=y"},
                                                               {"password", "hunter2"},
                                                               {"  ", "blank"},
                                                               {"access_token", "t"},
                                                               {"X-Api-Key", "k"},
                                                               {"{{field}}word", "{{v}}"},
                                                               {"b", "{{v}} {{missing}}"},
                                                               {"{{missing}}", "dropped"}};
  EXPECT_EQ(renderKeyValueList(run::prepareFields(fields, vars)),
            "b=2&x=y\npassword=***\naccess_token=***\nX-Api-Key=***\npassword=***\nb=val ");
  EXPECT_EQ(renderKeyValueList(run::prepareFields(std::nullopt, vars)), "");
  EXPECT_EQ(renderKeyValueList(run::prepareFields(std::vector<api::KeyValue>{}, vars)), "");
}

// Header numbers follow other rules than body numbers: 999999 is plain but 1000000 becomes 1e+06,
// 0.0001 is plain but 0.00001 becomes 1e-05, and the exponent has at least two digits. Lists are
// joined by spaces within brackets, null reads <nil>, and objects appear as map[name:value] sorted
// by name, so "a" comes before "b" whatever the input order.
TEST(HeaderValueText, AnyJSONType) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"1000000", "1e+06"},
      {"100000", "100000"},
      {"999999", "999999"},
      {"123456.7", "123456.7"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1.5e-05", "1.5e-05"},
      {"1e100", "1e+100"},
      {"-2.5", "-2.5"},
      {"0", "0"},
      {"-0", "-0"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {R"("text")", "text"},
      {R"(["a=1", "b=2"])", "[a=1 b=2]"},
      {"[]", "[]"},
      {R"({"b": [1, null], "a": {"y": true, "x": "s"}})", "map[a:map[x:s y:true] b:[1 <nil>]]"},
      {"{}", "map[]"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(headerValueText(*v), c.want) << c.json;
  }
}

// Each value first becomes text and is then masked by its header name, so the number 42, an object
// and a list of two cookies all end as the same "***". Missing headers and an empty map both give
// nullopt, not an empty map.
TEST(NormalizeResponseHeaders, MasksAfterTextForm) {
  EXPECT_EQ(normalizeResponseHeaders(std::nullopt), std::nullopt);
  EXPECT_EQ(normalizeResponseHeaders(std::map<std::string, json::Value>{}), std::nullopt);

  auto remote = json::parse(R"({
      "Content-Length": 1000000,
      "Set-Cookie": ["sid=SECRET1; HttpOnly", "theme=dark"],
      "Authorization": {"scheme": "Bearer SECRET2"},
      "X-Api-Key": 42,
      "Vary": ["Accept", "Origin"],
      "X-Null": null})");
  ASSERT_TRUE(remote);
  auto got = normalizeResponseHeaders(remote->asObject());
  ASSERT_TRUE(got);
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas between the entries would otherwise split the macro's arguments.
  EXPECT_EQ(*got, (Map{{"Authorization", "***"},
                       {"Content-Length", "1e+06"},
                       {"Set-Cookie", "***"},
                       {"Vary", "[Accept Origin]"},
                       {"X-Api-Key", "***"},
                       {"X-Null", "<nil>"}}));
}

// A server can hand a credential back inside a URL or an authentication challenge under a name
// that is not sensitive itself.
TEST(NormalizeResponseHeaders, URLsAndChallengesMaskedInside) {
  struct Case {
    const char* name;
    const char* header;
    json::Value value;
    const char* want;
  };
  const Case cases[] = {
      {"a created resource's address", "Location", "/x?access_token=abc",
       "/x?access_token=%2A%2A%2A"},
      {"any case of the name; a password in the address", "location",
       "https://u:pw@h.test/p?a=1&token=t", "https://u:%2A%2A%2A@h.test/p?a=1&token=%2A%2A%2A"},
      {"Content-Location", "Content-Location", "/items/7?api_key=k", "/items/7?api_key=%2A%2A%2A"},
      {"nothing sensitive: shown as the request URL is", "Location", "/next?b=2&a=1",
       "/next?a=1&b=2"},
      {"no URL reference: masked where it stands", "Location", "http://h:port/x?token=1&b=2",
       "http://h:port/x?token=***&b=2"},
      {"a comma inside one URL", "Location", "/x?q=a, b&token=t", "/x?q=a%2C+b&token=%2A%2A%2A"},
      {"two fields joined", "Location", "/a?x=1, /b?token=t", "/a?x=1%2C+%2Fb%3Ftoken%3D%2A%2A%2A"},
      {"a list from the service", "Location", json::Value::Array{"/a?token=1", "/b"},
       "[/a?token=%2A%2A%2A /b]"},
      {"Refresh: url=", "Refresh", "5; url=/x?token=abc&b=1", "5; url=/x?b=1&token=%2A%2A%2A"},
      {"Refresh: quoted, upper case", "Refresh", "0;URL='https://h.test/p?password=p'",
       "0;URL='https://h.test/p?password=%2A%2A%2A'"},
      {"Refresh: the URL alone after the delay", "refresh", "3, /x?secret=s",
       "3, /x?secret=%2A%2A%2A"},
      {"Refresh: a delay alone", "Refresh", "10", "10"},
      {"a quoted parameter", "WWW-Authenticate",
       R"(Bearer realm="api", error="invalid_token", access_token="abc")",
       R"(Bearer realm="api", error="invalid_token", access_token="***")"},
      {"a bare parameter among challenges", "Proxy-Authenticate",
       R"(Newauth realm="apps", token=xyz, Basic realm="simple")",
       R"(Newauth realm="apps", token=***, Basic realm="simple")"},
      {"white space around the equals sign", "www-authenticate",
       R"(Digest nonce="n", client_secret = "s", stale=false)",
       R"(Digest nonce="n", client_secret = "***", stale=false)"},
      {"an escaped quote inside the value", "WWW-Authenticate",
       R"(Bearer password="a\"b, token=c", realm="r")", R"(Bearer password="***", realm="r")"},
      {"a sensitive word inside a value only", "WWW-Authenticate",
       R"(Bearer realm="token=abc", error_description="the token expired")",
       R"(Bearer realm="token=abc", error_description="the token expired")"},
      {"a token68", "WWW-Authenticate", "Negotiate YWJjZA==", "Negotiate YWJjZA=="},
      {"an unclosed quote", "WWW-Authenticate", R"(Bearer token="abc)", R"(Bearer token="***")"},
      {"other names are left alone", "X-Location", "/x?token=1", "/x?token=1"},
      // Masked where it stands, the value loses what kept it from reading as a URL.
      {"a URL once masked where it stands", "Location", "/x?access_token=abc, /y?t 0 \n z",
       "/x?access_token=%2A%2A%2A"},
  };
  for (const Case& c : cases) {
    auto got = normalizeResponseHeaders(std::map<std::string, json::Value>{{c.header, c.value}});
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->at(c.header), c.want) << c.name;
    // What the trace shows of a text value is shown again unchanged.
    if (c.value.kind() == json::Value::Kind::String) {
      EXPECT_EQ(maskResponseHeader(c.header, json::Value(std::string(c.want))), c.want) << c.name;
    }
  }
}

// Two kinds of nothing are kept apart: no headers at all give nullopt, while headers without a
// cookie among them give an empty map. Names are matched whole and without regard to case, so
// "X-Cookie-Policy" is left out. The spelling is kept, which lets "SET-COOKIE" and "Set-Cookie"
// stand as two entries.
TEST(ExtractCookies, ListsCookieHeadersOnly) {
  EXPECT_EQ(extractCookies(std::nullopt), std::nullopt);
  EXPECT_EQ(extractCookies(Map{}), std::nullopt);
  EXPECT_EQ(extractCookies(Map{{"Content-Type", "text/plain"}}), Map{});
  EXPECT_EQ(extractCookies(Map{{"Set-Cookie", "***"},
                               {"cookie", "***"},
                               {"X-Cookie-Policy", "strict"},
                               {"SET-COOKIE", "***"}}),
            (Map{{"SET-COOKIE", "***"}, {"Set-Cookie", "***"}, {"cookie", "***"}}));
}

}  // namespace
}  // namespace kelvast::report
