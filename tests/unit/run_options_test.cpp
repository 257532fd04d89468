// What a run takes from outside the saved environment (durations, variable files, the layers of
// variables and secrets), the limit's wording, the curl line and the shell quoting under it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/prepared_request.h"
#include "net/http.h"
#include "os/shell.h"
#include "run/curl_line.h"
#include "run/outside.h"

namespace kelvast::run {
namespace {

using std::chrono::milliseconds;

// A number without a unit counts as seconds, so "7" is 7000 ms, and "2m" is 2 * 60 * 1000 =
// 120000. Spaces around the text are trimmed, and leading zeros do not mean octal: "0010s" is ten
// seconds.
TEST(Duration, UnitsAndBareSeconds) {
  struct Case {
    const char* text;
    int64_t ms;
  } cases[] = {{"500ms", 500}, {"30s", 30000}, {"2m", 120000},  {"7", 7000},
               {" 3s ", 3000}, {"1ms", 1},     {"0010s", 10000}};
  for (const Case& c : cases) {
    auto got = parseDuration(c.text, "--timeout");
    // Has to be an ASSERT: the next line reads through the result, which holds no value after a
    // failure.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    EXPECT_EQ(got->count(), c.ms) << c.text;
  }
}

// Size is refused in two ways. 35792m is 2147520000 ms, just over the limit of 2147483647, and is
// called too long; twenty nines do not fit in 64 bits and are refused as no duration at all. Units
// are matched in lower case only, and no space may stand between number and unit.
TEST(Duration, WhatIsNotADuration) {
  const std::string hint = ": use a number of seconds, or one with ms, s or m (500ms, 30s, 2m)";
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"", "invalid --timeout \"\"" + hint},
      {"s", "invalid --timeout \"s\"" + hint},
      {"5h", "invalid --timeout \"5h\"" + hint},
      {"5 s", "invalid --timeout \"5 s\"" + hint},
      {"-1", "invalid --timeout \"-1\"" + hint},
      {"1.5s", "invalid --timeout \"1.5s\"" + hint},
      {"5MS", "invalid --timeout \"5MS\"" + hint},
      {"0", "--timeout must be more than zero"},
      {"0ms", "--timeout must be more than zero"},
      {"35792m", "--timeout is too long (at most 2147483 s)"},
      {"99999999999999999999", "invalid --timeout \"99999999999999999999\"" + hint},
  };
  for (const Case& c : cases) {
    auto got = parseDuration(c.text, "--timeout");
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
    // Every refusal is a usage error, whether the text is malformed, zero or too long.
    EXPECT_EQ(got.error().kind, ErrorKind::Usage);
  }
  // The longest that libcurl's limit can hold on every platform.
  EXPECT_EQ(parseDuration("2147483647ms", "--timeout")->count(), 2147483647);
}

// Whole seconds are written in s and anything else in ms, so 1500 stays "1500 ms". Minutes are not
// used: 120000 is "120 s".
TEST(Duration, AsAMessageNamesIt) {
  EXPECT_EQ(net::describeDuration(milliseconds(5000)), "5 s");
  EXPECT_EQ(net::describeDuration(milliseconds(1000)), "1 s");
  EXPECT_EQ(net::describeDuration(milliseconds(500)), "500 ms");
  EXPECT_EQ(net::describeDuration(milliseconds(1500)), "1500 ms");
  EXPECT_EQ(net::describeDuration(milliseconds(120000)), "120 s");
}

// Only the name is trimmed. The line "  a = 1 \r" gives the name "a" and the value " 1 ": the
// carriage return belongs to the line ending and goes, the spaces stay. The first = splits the
// line, so b keeps "x=y", and a last line without a newline is still read.
TEST(VariableLines, NamesTrimmedValuesKept) {
  auto got = parseVariableLines(
      "# a comment\n\n  a = 1 \r\nb=x=y\n   # indented comment\nempty=\n\tc=last", "vars.env");
  ASSERT_TRUE(got) << got.error().message;
  NamedValues want = {{"a", " 1 "}, {"b", "x=y"}, {"empty", ""}, {"c", "last"}};
  EXPECT_EQ(*got, want);
  auto none = parseVariableLines("", "vars.env");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(VariableLines, ABadLineIsNamedByNumberWithoutItsText) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"a=1\nhunter2-secret\n", "f.env line 2: expected NAME=VALUE"},
      {"=hunter2-secret", "f.env line 1: expected NAME=VALUE"},
      {"\n\n  \t=x\n", "f.env line 3: expected NAME=VALUE"},
  };
  for (const Case& c : cases) {
    auto got = parseVariableLines(c.text, "f.env");
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.message);
  }
}

// The same splitting rule as for a line of a file: the name is trimmed and the first = ends it, so
// the value keeps its own "=".
TEST(VariableArgument, NameEqualsValue) {
  auto got = parseVariableArgument(" host =a=b", "--var");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "host");
  EXPECT_EQ(got->second, "a=b");
  for (const char* bad : {"", "=x", "  =x", "novalue"}) {
    auto refused = parseVariableArgument(bad, "--var");
    ASSERT_FALSE(refused) << bad;
    // The message names the option but does not repeat the argument, which may hold a value meant
    // to stay hidden.
    EXPECT_EQ(refused.error().message, "--var takes NAME=VALUE");
  }
}

// Each entry has a part in the layering tests: "plain" is left alone, " kept " is a secret whose
// name needs trimming, and "over" is there to be replaced.
api::Environment savedEnvironment() {
  api::Environment env;
  env.ID = "env-1";
  env.Variables = std::vector<api::EnvironmentVariable>{
      {.Key = "plain", .Value = "saved", .Type = "text"},
      {.Key = " kept ", .Value = "saved-secret", .Type = "text", .IsSecret = true},
      {.Key = "over", .Value = "saved", .Type = "text"},
  };
  return env;
}

// The layers are applied in the order saved, plain, secret, and within a layer the later entry
// wins. So "over" goes from "saved" to "file" to "arg", and "new" goes from "file" to
// "secret-from-file".
TEST(OutsideEnvironment, LaterLayersWinAndSecretsAreMasked) {
  api::Environment saved = savedEnvironment();
  OutsideVariables outside{
      .plain = {{"over", "file"}, {"new", "file"}, {"over", "arg"}},
      .secret = {{"new", "secret-from-file"}, {"token", "secret-token"}},
      .maskOnly = {},
  };
  RunEnvironment env = prepareEnvironment(&saved, outside);
  ASSERT_TRUE(env.variables);
  std::map<std::string, std::string> want = {{"plain", "saved"},
                                             {"kept", "saved-secret"},
                                             {"over", "arg"},
                                             {"new", "secret-from-file"},
                                             {"token", "secret-token"}};
  EXPECT_EQ(*env.variables, want);
  EXPECT_EQ(env.environmentID, "env-1");
  // The mask covers secrets from both sides: the saved environment's own and those given from
  // outside.
  EXPECT_EQ(env.secrets.mask("a saved-secret b secret-token c secret-from-file"),
            "a *** b *** c ***");
  // The secrets are also kept by name, with " kept " trimmed and the saved one ahead of those from
  // outside. curlCommandLine takes a list of this type.
  NamedValues secrets = {
      {"kept", "saved-secret"}, {"new", "secret-from-file"}, {"token", "secret-token"}};
  EXPECT_EQ(env.secretVariables, secrets);
}

TEST(OutsideEnvironment, WithoutASavedOneOrAnythingOutside) {
  RunEnvironment none = prepareEnvironment(nullptr, OutsideVariables{});
  // With nothing saved and nothing given there is no map at all, so placeholders stay as typed; a
  // single outside variable is enough to create one.
  EXPECT_FALSE(none.variables);
  EXPECT_TRUE(none.secrets.empty());
  RunEnvironment given = prepareEnvironment(
      nullptr, OutsideVariables{.plain = {{"a", "1"}}, .secret = {}, .maskOnly = {}});
  ASSERT_TRUE(given.variables);
  EXPECT_EQ(given.variables->at("a"), "1");
  // Nothing outside: the saved environment's preparation exactly.
  api::Environment saved = savedEnvironment();
  RunEnvironment same = prepareEnvironment(&saved, OutsideVariables{});
  EXPECT_EQ(same.variables, prepareEnvironment(saved).variables);
  EXPECT_EQ(same.secrets.mask("saved-secret"), "***");
}

// A maskOnly entry hides its value in output without defining a variable, so {{token}} is not
// filled from it.
TEST(OutsideEnvironment, MaskedOnlySecretsFillNoPlaceholder) {
  api::Environment saved = savedEnvironment();
  RunEnvironment env = prepareEnvironment(
      &saved, OutsideVariables{.plain = {}, .secret = {}, .maskOnly = {{"token", "env-token"}}});
  EXPECT_FALSE(env.variables->contains("token"));
  EXPECT_EQ(env.secrets.mask("env-token saved-secret"), "*** ***");
}

// A piece is literal text unless its flag is true, in which case it names an environment variable
// for the shell to expand. Both spellings are recorded, though a build checks only its own
// platform's.
struct WordCase {
  std::vector<os::WordPiece> pieces;
  const char* posix;
  const char* powershell;
};

// Literal text alone goes in single quotes, where nothing is expanded. One reference puts the
// whole word in double quotes, so the special characters of the other pieces need escaping. A
// quote inside single quotes is closed, escaped and reopened for POSIX ('it'\''s') and doubled for
// PowerShell. The ! leaves the double quotes for a moment because bash can expand history inside
// them.
TEST(ShellWord, QuotedForThePlatformsShell) {
  const WordCase cases[] = {
      {{{"plain"}}, "'plain'", "'plain'"},
      {{{""}}, "''", "''"},
      {{{"it's"}}, "'it'\\''s'", "'it''s'"},
      {{{"$HOME `x` \"q\" \\ !"}}, "'$HOME `x` \"q\" \\ !'", "'$HOME `x` \"q\" \\ !'"},
      {{{"a\nb"}}, "'a\nb'", "'a\nb'"},
      {{{"Bearer "}, {"KELVAST_SECRET_t", true}},
       "\"Bearer ${KELVAST_SECRET_t}\"",
       "\"Bearer ${env:KELVAST_SECRET_t}\""},
      {{{"$a \"b\" `c` \\d !e "}, {"V", true}, {"'"}},
       "\"\\$a \\\"b\\\" \\`c\\` \\\\d \"'!'\"e ${V}'\"",
       "\"`$a `\"b`\" ``c`` \\d !e ${env:V}'\""},
      // PowerShell reads the typographic quotes as its own.
      {{{"\xe2\x80\x99"}}, "'\xe2\x80\x99'", "'\xe2\x80\x99\xe2\x80\x99'"},
  };
  for (const WordCase& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(os::shellWord(c.pieces), c.powershell);
#else
    EXPECT_EQ(os::shellWord(c.pieces), c.posix);
#endif
  }
}

#ifndef _WIN32
// Built only off Windows, like the curl tests that use it, because their expected lines are in
// POSIX quoting.
exchange::PreparedRequest prepared(std::string url, std::string method,
                                   exchange::BodyKind kind = exchange::BodyKind::None) {
  exchange::PreparedRequest r;
  r.url = std::move(url);
  r.method = std::move(method);
  r.bodyKind = kind;
  return r;
}

// The method is spelled out with -X only where curl would not pick it by itself: a plain call is a
// GET, and data or a form makes it a POST.
TEST(CurlLine, EachBodyKindAndMethod) {
  exchange::PreparedRequest get = prepared("http://h/p?q=1", "GET");
  exchange::PreparedRequest head = prepared("http://h/", "HEAD");
  // curl reads brackets in an address as a range, so this one needs --globoff; the addresses
  // without them do not get it.
  exchange::PreparedRequest post = prepared("http://h/[x]", "POST", exchange::BodyKind::Raw);
  // A trailing semicolon is how curl is told to send a header with no value; "X-Empty:" would make
  // it leave the header out.
  post.headers = {{"X-Empty", ""}, {"A", "1"}};
  post.body = "{\"a\": 1}";
  post.contentType = "application/json";
  exchange::PreparedRequest put = prepared("http://h/", "PUT", exchange::BodyKind::UrlEncoded);
  // The fields are written sorted by name, a before b, and encoded: the space becomes + and &
  // becomes %26, which would otherwise separate two fields.
  put.fields = {{"b", "2 3"}, {"a", "&"}};
  put.contentType = "application/x-www-form-urlencoded";
  exchange::PreparedRequest form = prepared("http://h/", "POST", exchange::BodyKind::FormData);
  // With -F curl would take the leading @ as a file to upload; --form-string sends the text as it
  // is.
  form.fields = {{"f", "@file"}};
  // Does not appear in the expected line: curl writes this header itself, since it has to include
  // the boundary it chooses.
  form.contentType = "multipart/form-data";
  // A PATCH with no body still gets an empty --data-raw, while the DELETE below gets none.
  exchange::PreparedRequest empty = prepared("http://h/", "PATCH");
  exchange::PreparedRequest del = prepared("http://h/", "DELETE");
  struct Case {
    const exchange::PreparedRequest& request;
    const char* line;
  } cases[] = {
      {get, "curl 'http://h/p?q=1'\n"},
      {head, "curl --head 'http://h/'\n"},
      {post,
       "curl -H 'A: 1' -H 'X-Empty;' -H 'Content-Type: application/json' --data-raw "
       "'{\"a\": 1}' --globoff 'http://h/[x]'\n"},
      {put,
       "curl -X 'PUT' -H 'Content-Type: application/x-www-form-urlencoded' --data-raw "
       "'a=%26&b=2+3' 'http://h/'\n"},
      {form, "curl --form-string 'f=@file' 'http://h/'\n"},
      {empty, "curl -X 'PATCH' --data-raw '' 'http://h/'\n"},
      {del, "curl -X 'DELETE' 'http://h/'\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(curlCommandLine(c.request, {}), c.line);
}

TEST(CurlLine, SecretsBecomeReferencesWherever) {
  exchange::PreparedRequest request =
      prepared("http://h/u/tok-1234?k=tok-1234", "POST", exchange::BodyKind::Raw);
  request.headers = {{"Authorization", "Bearer tok-1234"}};
  request.body = "tok-1234-long and tok-1234";
  // "token" stands before "longer" and is the start of its value, so replacing in list order would
  // turn the body into the token's reference followed by "-long". The longer value has to be
  // matched first.
  NamedValues secrets = {{"short", "abc"},
                         {"token", "tok-1234"},
                         {"longer", "tok-1234-long"},
                         {"bad-name", "unnamed-secret"}};
  std::string line = curlCommandLine(request, secrets);
  EXPECT_EQ(line,
            "curl -H \"Authorization: Bearer ${KELVAST_SECRET_token}\" --data-raw "
            "\"${KELVAST_SECRET_longer} and ${KELVAST_SECRET_token}\" "
            "\"http://h/u/${KELVAST_SECRET_token}?k=${KELVAST_SECRET_token}\"\n");
  // "bad-name" cannot be a shell variable because of its dash, so its value becomes *** instead of
  // a reference, while "abc" stays as typed. With no reference left in the body, the word is back
  // in single quotes.
  request.body = "unnamed-secret abc";
  EXPECT_EQ(curlCommandLine(request, secrets).find("unnamed-secret"), std::string::npos);
  EXPECT_NE(curlCommandLine(request, secrets).find("'*** abc'"), std::string::npos);
}
#endif

}  // namespace
}  // namespace kelvast::run
