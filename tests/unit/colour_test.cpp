// Colour: when it is used, and that the coloured trace is the plain trace with escape sequences
// added between its characters.
#include <gtest/gtest.h>

#include <regex>

#include "colour.h"
#include "report/masking.h"
#include "report/secret_values.h"
#include "report/trace.h"
#include "report/trace_colour.h"
#include "run/prepare.h"

namespace kelvast {
namespace {

using colour::Style;
using colour::Terminal;

// The cases fix an order of precedence. An incapable terminal or a non-empty noColor always means
// no colour; then a force value other than "0" gives colour, even for a dumb TERM or no terminal.
// Otherwise the terminal must be capable and TERM must not be "dumb". A force of "0" changes
// nothing either way.
TEST(Colour, Decision) {
  struct Case {
    const char* noColor;
    const char* force;
    const char* term;
    Terminal terminal;
    bool expected;
  };
  const Case cases[] = {
      {"", "", "xterm-256color", Terminal::Capable, true},
      {"", "", "", Terminal::Capable, true},  // a Windows console sets no TERM
      {"", "", "xterm", Terminal::None, false},
      {"1", "", "xterm", Terminal::Capable, false},
      {"0", "", "xterm", Terminal::Capable, false},  // any non-empty value
      {"", "", "dumb", Terminal::Capable, false},
      {"", "1", "xterm", Terminal::None, true},  // forced into a pipe, for a pager
      {"", "1", "dumb", Terminal::Capable, true},
      {"", "0", "xterm", Terminal::None, false},
      {"", "0", "xterm", Terminal::Capable, true},
      {"1", "1", "xterm", Terminal::None, false},  // NO_COLOR wins
      {"1", "1", "xterm", Terminal::Capable, false},
      {"", "", "xterm", Terminal::Incapable, false},
      {"", "1", "xterm", Terminal::Incapable, false},  // would print the sequences as text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("NO_COLOR=") + c.noColor + " CLICOLOR_FORCE=" + c.force +
                 " TERM=" + c.term + " terminal=" + std::to_string(static_cast<int>(c.terminal)));
    EXPECT_EQ(colour::decide({c.noColor, c.force, c.term}, c.terminal), c.expected);
  }
}

// 299 is the upper edge of success, while 199 and 600 lie just outside the known classes and count
// as failures, as does 0, the status of a run without an answer.
TEST(Colour, StatusClasses) {
  const std::pair<long long, Style> cases[] = {
      {200, Style::Success},     {299, Style::Success}, {301, Style::Redirect},
      {404, Style::ClientError}, {500, Style::Failure}, {503, Style::Failure},
      {0, Style::Failure},       {199, Style::Failure}, {600, Style::Failure},
  };
  for (auto [status, style] : cases) {
    EXPECT_EQ(colour::statusStyle(status), style) << status;
  }
}

// Removes ESC, "[", digits or semicolons, and "m"; other escape sequences stay. The tests strip
// the coloured side alone, so a plain report that held such a sequence itself would make them
// fail.
std::string strip(std::string_view text) {
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  return std::regex_replace(std::string(text), sgr, "");
}

// The full sequence, which the expected lines at the end use for titles, the status line, masks
// inside a URL or a string, and the return to plain.
std::string S(Style style) {
  return std::string(colour::sequence(style));
}

// The sequence for a style that begins in plain text, as the expected lines use it for header
// names, JSON keys and values, and a header value masked whole.
std::string F(Style style) {
  return std::string(colour::sequenceFromPlain(style));
}

// Collects everything written to the sink, so callers get one string however many pieces the
// report arrives in. Inside this function the parameter hides the namespace of the same name.
std::string trace(const api::RunPayload& payload, const api::RunResponse& response,
                  const report::SecretValues& secrets, bool colour) {
  std::string out;
  report::writeRunTrace([&](std::string_view s) { out.append(s); },
                        {run::prepareRequest(payload, std::nullopt), response}, secrets, colour);
  return out;
}

struct TraceCase {
  const char* name;
  std::string requestBody;
  std::string responseBody;
  int status;
};

// Bodies must not be empty, since PiecesCutAnywhere reads the first character of each. That
// character also picks the JSON flag there, so a body with a new opening character may need its
// condition extended.
std::vector<TraceCase> traceCases() {
  return {
      {"escaped quotes and backslashes",
       R"({"say": "he said \"hi\" \\ ok", "k\"ey": "v", "path": "C:\\dir\\"})",
       R"({"a": "\"", "b": "\\", "c": "\\\"*"})", 200},
      {"nested, numbers, literals",
       R"({"x": [1, -2.5e10, 0.001, {"y": [true, false, null, []]}, {}], "z": {"w": {"v": 1E+2}}})",
       R"([[[[]]], {"deep": [{"a": [{"b": [-0]}]}]}])", 302},
      {"masked values", R"({"password": "hunter2", "list": [{"token": 5}], "ok": "***"})",
       R"({"apiKey": "k", "note": "a * b ** c *** d **** e", "n": 1})", 404},
      {"text bodies", "user=ada&password=x\nline two ***\n  indented *",
       "access_token=abc&x=1\n\n***\n", 500},
      {"not quite JSON", R"({"a": 1,)", R"(["unterminated)", 0},
      {"top-level scalars", R"("just a string with \"quotes\"")", "12345", 201},
  };
}

api::RunPayload payloadWith(std::string body) {
  api::RunPayload p;
  p.Method = "POST";
  // The password and the token are both masked in the report, where the stars appear
  // percent-encoded as %2A and the query is sorted, with page before token.
  p.URL = "https://user:pw@api.example.test/v1/items?token=abc&page=2";
  p.Headers = std::vector<api::Header>{{"Authorization", "Bearer x"}, {"X-Plain", "a: b"}};
  p.Body = std::move(body);
  p.BodyMode = "raw";
  return p;
}

api::RunResponse responseWith(int status, std::string body) {
  api::RunResponse r;
  r.Status = status;
  // The text fits no status, so the style of the status line has to come from the number.
  r.StatusText = "Whatever";
  r.DurationMs = 12;
  r.Body = std::move(body);
  r.Headers = std::map<std::string, json::Value>{{"Set-Cookie", json::Value(std::string("s=1"))},
                                                 {"X-Count", json::Value(std::string("3"))}};
  return r;
}

TEST(TraceColour, StrippedIsThePlainReport) {
  // The first value occurs in none of the bodies. The second is C:\dir, which the first case holds
  // in its JSON spelling with the backslash doubled.
  const std::vector<std::string> secretValues = {"hunter2-secret", "C:\\dir"};
  for (const TraceCase& c : traceCases()) {
    for (bool withSecrets : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withSecrets ? ", with secret values" : ""));
      report::SecretValues secrets =
          withSecrets ? report::SecretValues(secretValues) : report::SecretValues();
      api::RunPayload p = payloadWith(c.requestBody);
      api::RunResponse r = responseWith(c.status, c.responseBody);
      std::string plain = trace(p, r, secrets, false);
      std::string coloured = trace(p, r, secrets, true);
      // Without this check, a trace that ignored the colour flag would pass the comparison below.
      EXPECT_NE(coloured, plain);
      EXPECT_EQ(strip(coloured), plain);
      // Every line ends plain.
      for (size_t at = coloured.find('\n'); at != std::string::npos;
           at = coloured.find('\n', at + 1)) {
        // The search goes back past the start of the line. A line without colour is therefore
        // judged by the last sequence of an earlier line, which must also be a reset, so no style
        // can carry over a line break.
        std::string_view before = std::string_view(coloured).substr(0, at);
        size_t esc = before.rfind('\x1b');
        if (esc != std::string_view::npos) {
          EXPECT_EQ(before.substr(esc, colour::kReset.size()), colour::kReset) << coloured;
        }
      }
    }
  }
}

// The colourer sees the report in pieces cut anywhere; the result must not depend on where.
TEST(TraceColour, PiecesCutAnywhere) {
  for (const TraceCase& c : traceCases()) {
    SCOPED_TRACE(c.name);
    std::string plain =
        trace(payloadWith(c.requestBody), responseWith(c.status, c.responseBody), {}, false);
    auto colourIn = [&](size_t pieceSize) {
      std::string out;
      report::TraceColourer colourer([&](std::string_view s) { out.append(s); });
      // Flags are given before any text, the request's first and then the response's. They are
      // guessed from the first character, so the body that is not quite JSON is announced as JSON.
      // That does no harm to the comparison, as each piece size gets the same flags.
      colourer.nextBody(c.requestBody.front() == '{' || c.requestBody.front() == '"');
      colourer.nextBody(c.responseBody.front() == '{' || c.responseBody.front() == '[' ||
                        c.responseBody.front() == '1');
      for (size_t at = 0; at < plain.size(); at += pieceSize)
        colourer.write(std::string_view(plain).substr(at, pieceSize));
      colourer.finish();
      return out;
    };
    // The report in a single piece is the reference for all the cut ones.
    std::string whole = colourIn(plain.size());
    EXPECT_EQ(strip(whole), plain);
    // Pieces of one character cut between every two characters, inside keys, escapes and runs of
    // stars alike. The longer ones move the cuts to other places.
    for (size_t size = 1; size <= 12; ++size) {
      EXPECT_EQ(colourIn(size), whole) << "pieces of " << size;
    }
  }
}

// The road the coloured trace took before the masker wrote colour: the plain report, secret
// values masked, then coloured by reading it again.
std::string colouredAfterwards(const api::RunPayload& p, const api::RunResponse& r,
                               const report::SecretValues& secrets) {
  // Secret values are already masked in this text, so the colourer below sees only what a reader
  // of the plain report would see.
  std::string plain = trace(p, r, secrets, false);
  bool responseIsJSON = false;
  // Called only for the flag it sets; the masked body it returns is dropped. The flag has to come
  // from the masker, because the colourer is told whether a body is JSON and the plain report
  // doesn't say.
  report::maskBodyString(r.Body, responseIsJSON);
  std::string out;
  report::TraceColourer colourer([&](std::string_view s) { out.append(s); });
  colourer.nextBody(report::buildTraceRequest(run::prepareRequest(p, std::nullopt)).BodyIsJSON);
  colourer.nextBody(responseIsJSON);
  colourer.write(plain);
  colourer.finish();
  return out;
}

// Enough records to cross the 64 KiB pieces the report is written in; members out of order, so
// the masker moves coloured text around.
std::string recordsBody() {
  std::string body = "{\"page\": 2, \"items\": [";
  for (int i = 0; i < 300; ++i) {
    std::string n = std::to_string(i);
    if (i > 0) body += ", ";
    body += "{\"name\": \"user " + n + "\", \"id\": " + n + ", \"email\": \"user" + n +
            "@example.test\", \"tags\": [\"a***b\", \"x**y\", \"****\"], \"ok\": true, " +
            "\"none\": null, \"score\": -1.5e3, \"nested\": {\"password\": \"p\", \"z\": [1, " +
            "{\"w\": \"ab\\\\cd\", \"cut\": \"wxyq\\\"z\", \"wxyq\\\"z\": {\"c\": []}}]}}";
  }
  return body + "], \"total\": 12345}";
}

// Each body is tried with each set of secrets, and the coloured trace must equal the reference
// byte for byte. Equality after stripping would not be enough, as it would miss a wrong or
// misplaced style.
TEST(TraceColour, MaskerColoursAsTheColourerWould) {
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"records", recordsBody()},
      {"escapes and non-ASCII",
       R"({"q": "say \"hi\"", "b": "C:\\dir\\file", "u": "café ☕ \u00e9", "ctl": "\u001b[31m",)"
       R"( "k\"ey": "v", "stars": "***", "bs": "x\\***", "name": "Ada Lovelace"})"},
      {"scalars in an array", R"([12345, 0.5, true, "12345", "name", [], {}, [[1]], "true"])"},
      {"a string alone", R"("Ada Lovelace ****")"},
      {"a number alone", "12345"},
      {"text", "name=Ada Lovelace&password=x\n12345"},
  };
  // Secrets that the coloured body can be searched for (then the masker's colour is kept where
  // none shows), and secrets that an escape sequence could split (then the body is coloured as
  // before).
  struct Secrets {
    const char* name;
    std::vector<std::string> values;
    // Whether each value of the set can be looked for in coloured text. A quote, a colon, stars or
    // a leading space rule it out, and one such value decides for the whole set: "several" is
    // false because of the quote in its last value.
    bool searchedColoured;
  };
  const std::vector<Secrets> secretSets = {
      {"none", {}, true},
      {"too short to count", {"ab", "", "x"}, true},
      {"found nowhere", {"sk_live_51HxQ2eLkP9vTq8Rm"}, true},
      {"inside a string", {"Lovelace"}, true},
      {"one record's address", {"user42@example.test"}, true},
      {"with spaces inside", {"Ada Lovelace"}, true},
      {"a number and a string", {"12345"}, true},
      {"a member's name", {"name"}, true},
      {"a literal", {"true"}, true},
      {"non-ASCII, \\u-escaped in one spelling", {"café ☕"}, true},
      {"a backslash, escaped in JSON", {"b\\cd"}, true},
      {"cuts an escape in two", {"wxyq\\"}, true},
      {"the tail of a sequence and a number", {"m12345"}, true},
      {"a quote", {"say \"hi\""}, false},
      {"a colon", {"C:\\dir"}, false},
      {"stars", {"a***b"}, false},
      {"a leading space", {" true"}, false},
      {"several", {"Lovelace", "user7@example.test", "user 9\""}, false},
  };
  for (const auto& [bodyName, body] : bodies) {
    for (const Secrets& set : secretSets) {
      SCOPED_TRACE(std::string(bodyName) + ", secrets: " + set.name);
      report::SecretValues secrets(set.values);
      // Depends on the secrets alone, so the answer must be the same for each body.
      EXPECT_EQ(report::spellingsSurviveColour(secrets), set.searchedColoured);
      // The request holds Ada Lovelace too, so some secrets are found on the request side even
      // when the response body lacks them.
      api::RunPayload p = payloadWith(R"({"password": "hunter2", "note": "Ada Lovelace"})");
      api::RunResponse r = responseWith(200, body);
      std::string coloured = trace(p, r, secrets, true);
      EXPECT_EQ(coloured, colouredAfterwards(p, r, secrets));
      EXPECT_EQ(strip(coloured), trace(p, r, secrets, false));
    }
  }
}

// The state the colourer would be in at each line of a JSON body, read off the line ends.
TEST(TraceColour, StateAtAnyLineOfABody) {
  for (std::string_view text :
       {std::string_view(R"({"a": [1, {"b": {"c": [[], [{}], [2]]}, "d": "e"}], "f": {}})"),
        std::string_view(R"([[[1, 2], {"x": [3]}], "s", {"y": {"z": null}}])"),
        std::string_view("12")}) {
    SCOPED_TRACE(text);
    bool isJSON = false;
    // The last argument asks for the coloured body; the plain one is then derived from it, so both
    // have the same lines.
    std::string body = report::maskBodyString(text, isJSON, true);
    ASSERT_TRUE(isJSON);
    std::string plain = colour::withoutSequences(body);
    // The state at the start of the current line, which the default value gives for the first
    // line. stateAbove is the same for the line before it.
    report::TraceColourer::JSONLineState state;
    report::TraceColourer::JSONLineState stateAbove;
    // Its output is thrown away; the test uses it only to step the state from one line to the
    // next.
    report::TraceColourer colourer([](std::string_view) {});
    // at and above are offsets into the plain text, of the current line and the one before, while
    // colouredAt is the current line in the coloured text. The loop has no condition because the
    // last line, which has no line break, must still be checked before it ends.
    for (size_t at = 0, above = 0, colouredAt = 0;;) {
      EXPECT_EQ(report::jsonStateAtLine(plain, 0, {}, at), state) << plain.substr(at);
      // Starting from the line above with its known state must give the same result as starting
      // from the top. On the first line both starts coincide.
      EXPECT_EQ(report::jsonStateAtLine(plain, above, stateAbove, at), state) << plain.substr(at);
      // Reading the coloured text must give the same state, so the sequences in it may not count
      // as JSON.
      EXPECT_EQ(report::jsonStateAtLine(body, 0, {}, colouredAt), state) << plain.substr(at);
      size_t lf = plain.find('\n', at);
      if (lf == std::string::npos) break;
      // The old state and offset are kept before they are advanced; in the other order, above
      // would point at the current line.
      stateAbove = state;
      above = at;
      state = colourer.afterJSONLine(state, plain.substr(at, lf - at));
      at = lf + 1;
      // Colour adds no line breaks, so the next break in the coloured text ends the same line as
      // in the plain one.
      colouredAt = body.find('\n', colouredAt) + 1;
    }
  }
}

TEST(TraceColour, WhatGetsWhichStyle) {
  // The members are given out of order and printed sorted, which is why "a" is followed by a comma
  // below and "password", the last one, is not. Likewise -1.5e3 in the response is printed as
  // -1500.
  api::RunPayload p = payloadWith(R"({"b": [1, true, null], "password": "x", "a": "s"})");
  api::RunResponse r = responseWith(503, R"({"k": -1.5e3})");
  std::string coloured = trace(p, r, {}, true);
  // Punctuation stays plain; a style entered from plain needs no reset first.
  const std::string expected[] = {
      S(Style::Title) + "Request:" + S(Style::Plain) + "\n",
      "  " + S(Style::Title) + "URL:" + S(Style::Plain) + " https://user:" + S(Style::Mask) +
          "%2A%2A%2A" + S(Style::Plain) + "@api.example.test/v1/items?page=2&token=" +
          S(Style::Mask) + "%2A%2A%2A" + S(Style::Plain) + "\n",
      "    " + F(Style::HeaderName) + "Authorization:" + S(Style::Plain) + " " + F(Style::Mask) +
          "***" + S(Style::Plain) + "\n",
      "    " + F(Style::HeaderName) + "X-Plain:" + S(Style::Plain) + " a: b\n",
      "\n    {\n",
      "      " + F(Style::Key) + "\"a\"" + S(Style::Plain) + ": " + F(Style::String) + "\"s\"" +
          S(Style::Plain) + ",\n",
      "        " + F(Style::Number) + "1" + S(Style::Plain) + ",\n",
      "        " + F(Style::Literal) + "true" + S(Style::Plain) + ",\n",
      "        " + F(Style::Literal) + "null" + S(Style::Plain) + "\n",
      "      " + F(Style::Key) + "\"password\"" + S(Style::Plain) + ": " + F(Style::String) + "\"" +
          S(Style::Mask) + "***" + S(Style::String) + "\"" + S(Style::Plain) + "\n",
      "  " + S(Style::Failure) + "Status: 503 Whatever" + S(Style::Plain) + "\n",
      "  " + S(Style::Title) + "Time:" + S(Style::Plain) + " 12ms\n",
      "      " + F(Style::Key) + "\"k\"" + S(Style::Plain) + ": " + F(Style::Number) + "-1500" +
          S(Style::Plain) + "\n",
  };
  // Each fragment is looked for anywhere in the trace, so neither their order nor the text between
  // them is checked.
  for (const std::string& line : expected) {
    EXPECT_NE(coloured.find(line), std::string::npos) << line << "\nin\n" << coloured;
  }
}

}  // namespace
}  // namespace kelvast
