// Colour: when it is used, and that the coloured trace is the plain trace with escape sequences
// added between its characters.
#include <gtest/gtest.h>

#include <regex>

#include "colour.h"
#include "exec/secret_values.h"
#include "exec/trace.h"
#include "exec/trace_colour.h"

namespace kelvast {
namespace {

using colour::Style;
using colour::Terminal;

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

std::string strip(std::string_view text) {
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  return std::regex_replace(std::string(text), sgr, "");
}

std::string S(Style style) {
  return std::string(colour::sequence(style));
}

std::string F(Style style) {
  return std::string(colour::sequenceFromPlain(style));
}

std::string trace(const api::RunPayload& payload, const api::RunResponse& response,
                  const exec::SecretValues& secrets, bool colour) {
  std::string out;
  exec::writeRunTrace([&](std::string_view s) { out.append(s); }, payload, std::nullopt, response,
                      secrets, colour);
  return out;
}

struct TraceCase {
  const char* name;
  std::string requestBody;
  std::string responseBody;
  int status;
};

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
  p.URL = "https://user:pw@api.example.test/v1/items?token=abc&page=2";
  p.Headers = std::vector<api::Header>{{"Authorization", "Bearer x"}, {"X-Plain", "a: b"}};
  p.Body = std::move(body);
  p.BodyMode = "raw";
  return p;
}

api::RunResponse responseWith(int status, std::string body) {
  api::RunResponse r;
  r.Status = status;
  r.StatusText = "Whatever";
  r.DurationMs = 12;
  r.Body = std::move(body);
  r.Headers = std::map<std::string, json::Value>{{"Set-Cookie", json::Value(std::string("s=1"))},
                                                 {"X-Count", json::Value(std::string("3"))}};
  return r;
}

TEST(TraceColour, StrippedIsThePlainReport) {
  const std::vector<std::string> secretValues = {"hunter2-secret", "C:\\dir"};
  for (const TraceCase& c : traceCases()) {
    for (bool withSecrets : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withSecrets ? ", with secret values" : ""));
      exec::SecretValues secrets =
          withSecrets ? exec::SecretValues(secretValues) : exec::SecretValues();
      api::RunPayload p = payloadWith(c.requestBody);
      api::RunResponse r = responseWith(c.status, c.responseBody);
      std::string plain = trace(p, r, secrets, false);
      std::string coloured = trace(p, r, secrets, true);
      EXPECT_NE(coloured, plain);
      EXPECT_EQ(strip(coloured), plain);
      // Every line ends plain.
      for (size_t at = coloured.find('\n'); at != std::string::npos;
           at = coloured.find('\n', at + 1)) {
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
      exec::TraceColourer colourer([&](std::string_view s) { out.append(s); });
      colourer.nextBody(c.requestBody.front() == '{' || c.requestBody.front() == '"');
      colourer.nextBody(c.responseBody.front() == '{' || c.responseBody.front() == '[' ||
                        c.responseBody.front() == '1');
      for (size_t at = 0; at < plain.size(); at += pieceSize)
        colourer.write(std::string_view(plain).substr(at, pieceSize));
      colourer.finish();
      return out;
    };
    std::string whole = colourIn(plain.size());
    EXPECT_EQ(strip(whole), plain);
    for (size_t size = 1; size <= 12; ++size) {
      EXPECT_EQ(colourIn(size), whole) << "pieces of " << size;
    }
  }
}

TEST(TraceColour, WhatGetsWhichStyle) {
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
  for (const std::string& line : expected) {
    EXPECT_NE(coloured.find(line), std::string::npos) << line << "\nin\n" << coloured;
  }
}

}  // namespace
}  // namespace kelvast
