// The trace as a terminal gets it: every control character that came from outside escaped, the
// lines of a body kept, secrets still masked; and as a pipe gets it: the bytes as they came.
#include <gtest/gtest.h>

#include <regex>

#include "report/trace.h"
#include "run/prepare.h"

namespace kelvast::report {
namespace {

std::string trace(const api::RunPayload& payload, const api::RunResponse& response,
                  const SecretValues& secrets, bool colour, bool escape) {
  std::string out;
  writeRunTrace([&](std::string_view s) { out.append(s); },
                {run::prepareRequest(payload, std::nullopt), response}, secrets, colour, escape);
  return out;
}

std::string withoutColour(const std::string& text) {
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, sgr, "");
}

struct Hostile {
  api::RunPayload payload;
  api::RunResponse response;
};

Hostile hostileRun() {
  Hostile h;
  h.payload.Method = "GET";
  // A saved URL holding CR LF would print a fake line inside the report.
  h.payload.URL = "http://h/a\r\n  Method: DELETE";
  h.payload.Headers = std::vector<api::Header>{{"X-Note", "a\x1b]0;pwned\x07"}};
  h.response.Status = 200;
  h.response.StatusText = "OK\x1b[2J";
  // A bare CR would make the terminal show "X-Admin: yes" over the header that was sent.
  h.response.Headers = std::map<std::string, json::Value>{{"X-Trick", "no\r    X-Admin: yes"},
                                                          {"X-C1",
                                                           "\xc2\x9b"
                                                           "2J"}};
  h.response.Body = "line one\r\n\tline two\x1b[31m\nend\rover";
  return h;
}

TEST(TraceControls, EscapedForATerminalAsTheyCameForAPipe) {
  Hostile h = hostileRun();
  const std::string escaped =
      "Request:\n"
      "  URL: http://h/a\\r\\n  Method: DELETE\n"
      "  Method: GET\n"
      "  Headers:\n"
      "    X-Note: a\\x1b]0;pwned\\x07\n"
      "  Body:\n"
      "    (empty)\n"
      "Response:\n"
      "  Status: 200 OK\\x1b[2J\n"
      "  Headers:\n"
      "    X-C1: \\u009b2J\n"
      "    X-Trick: no\\r    X-Admin: yes\n"
      "  Body:\n"
      "    line one\r\n"
      "    \tline two\\x1b[31m\n"
      "    end\\rover\n";
  EXPECT_EQ(trace(h.payload, h.response, SecretValues(), false, true), escaped);
  // In colour the text is the same, with the colour's own sequences added.
  std::string coloured = trace(h.payload, h.response, SecretValues(), true, true);
  EXPECT_NE(coloured, escaped);
  EXPECT_EQ(withoutColour(coloured), escaped);

  std::string asItCame = trace(h.payload, h.response, SecretValues(), false, false);
  for (std::string_view raw : {"a\r\n  Method: DELETE\n", "a\x1b]0;pwned\x07\n", "OK\x1b[2J\n",
                               "no\r    X-Admin: yes\n", "end\rover\n", "\xc2\x9b"}) {
    EXPECT_NE(asItCame.find(raw), std::string::npos) << raw;
  }
}

TEST(TraceControls, JSONBodyKeepsItsLinesAndShowsDELAndC1Escaped) {
  api::RunPayload p;
  p.Method = "GET";
  p.URL = "http://h/";
  api::RunResponse r;
  r.Status = 200;
  r.StatusText = "OK";
  // The JSON writer escapes C0 controls on its own; DEL and C1 controls it leaves as they are.
  r.Body = "{\"a\": \"x\\u001by\", \"b\": \"\x7f\xc2\x9b\", \"c\": [1]}";
  const std::string body =
      "  Body:\n"
      "    {\n"
      "      \"a\": \"x\\u001by\",\n"
      "      \"b\": \"\\x7f\\u009b\",\n"
      "      \"c\": [\n"
      "        1\n"
      "      ]\n"
      "    }\n";
  std::string plain = trace(p, r, SecretValues(), false, true);
  EXPECT_TRUE(plain.ends_with(body)) << plain;
  // The coloured body comes from the masker with its sequences in it: only its text is escaped.
  std::string coloured = trace(p, r, SecretValues(), true, true);
  EXPECT_TRUE(withoutColour(coloured).ends_with(body)) << coloured;
  EXPECT_EQ(coloured.find('\x7f'), std::string::npos);
}

// A secret holding a control character is masked in its escaped form too.
TEST(TraceControls, SecretWithAControlCharacterStaysMasked) {
  const std::string secret = "tok\x01\x1b-9f8e";
  SecretValues secrets(std::vector<std::string>{secret});
  api::RunPayload p;
  p.Method = "GET";
  p.URL = "http://h/";
  p.Headers = std::vector<api::Header>{{"X-Custom", secret}};
  api::RunResponse r;
  r.Status = 200;
  r.StatusText = "OK";
  r.Headers = std::map<std::string, json::Value>{{"X-Echo", "<" + secret + ">"}};
  r.Body = "echo " + secret + "\n{\"k\": \"" + secret + "\"}";
  for (bool colour : {false, true}) {
    std::string got = trace(p, r, secrets, colour, true);
    std::string text = withoutColour(got);
    EXPECT_EQ(text.find("tok"), std::string::npos) << got;
    EXPECT_NE(text.find("X-Custom: ***\n"), std::string::npos) << got;
    EXPECT_NE(text.find("X-Echo: <***>\n"), std::string::npos) << got;
    EXPECT_NE(text.find("    echo ***\n"), std::string::npos) << got;
  }
  std::string jsonSecret = R"({"k": "tok\u0001\u001b-9f8e"})";
  r.Body = jsonSecret;
  for (bool colour : {false, true}) {
    std::string text = withoutColour(trace(p, r, secrets, colour, true));
    EXPECT_EQ(text.find("tok"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kelvast::report
