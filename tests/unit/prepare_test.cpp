// The two preparations of a run: the environment once per command, each saved request once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run/prepare.h"

namespace kelvast::run {
namespace {

using Map = std::map<std::string, std::string>;
using exchange::BodyKind;
using Fields = std::vector<exchange::Field>;

// The payload has a raw body, form fields and URL-encoded fields all filled in every row, so each
// row shows that only the part chosen by method and mode survives. Method, mode and type are
// trimmed and matched in any case: " post " becomes POST and " XML " gives application/xml.
TEST(PrepareRequest, DecisionsTakenOnce) {
  struct Case {
    const char* name;
    std::string method, mode, type;
    api::List<api::Header> headers;
    std::string wantMethod;
    BodyKind wantKind;
    Fields wantFields;
    std::string wantBody;
    std::string wantContentType;
  } cases[] = {
      {"raw body substituted",
       " post ",
       "raw",
       " XML ",
       std::nullopt,
       "POST",
       BodyKind::Raw,
       {},
       "{\"id\": \"42\"}",
       "application/xml"},
      {"a method without a body carries none",
       "get",
       "raw",
       "json",
       std::nullopt,
       "GET",
       BodyKind::None,
       {},
       "",
       ""},
      {"an unknown method is a GET",
       "TRACE",
       "form-data",
       "",
       std::nullopt,
       "GET",
       BodyKind::None,
       {},
       "",
       ""},
      {"mode none", "DELETE", "none", "", std::nullopt, "DELETE", BodyKind::None, {}, "", ""},
      {"form fields substituted, blank names left out", "PUT", "form-data", "", std::nullopt, "PUT",
       BodyKind::FormData, Fields{{"user", "ann"}, {"id", "42"}}, "", "multipart/form-data"},
      {"URL-encoded fields in list order", "PATCH", " x-www-form-urlencoded ", "", std::nullopt,
       "PATCH", BodyKind::UrlEncoded, Fields{{"b", "2"}, {"a", "42"}}, "",
       "application/x-www-form-urlencoded"},
      {"the saved request's own content type, in any case, is the one sent",
       "POST",
       "raw",
       "",
       std::vector<api::Header>{{"content-TYPE", "text/csv"}},
       "POST",
       BodyKind::Raw,
       {},
       "{\"id\": \"42\"}",
       ""},
      {"a substituted header name counts too", "POST", "form-data", "",
       std::vector<api::Header>{{"{{ct}}", "text/csv"}}, "POST", BodyKind::FormData,
       Fields{{"user", "ann"}, {"id", "42"}}, "", ""},
  };
  for (const auto& c : cases) {
    api::RunPayload p;
    p.URL = " {{base}}/items/{{id}} ";
    p.Method = c.method;
    p.BodyMode = c.mode;
    p.BodyType = c.type;
    p.Headers = c.headers;
    // A raw string literal, so the JSON quotes need no escapes. With id set to 42 it becomes the
    // body {"id": "42"} that the raw rows expect.
    p.Body = R"({"id": "{{id}}"})";
    // The map below has no "none", so the middle name is blank once substituted and its field is
    // left out. Checking for blank names before substitution would let it through.
    p.FormData =
        std::vector<api::KeyValue>{{"user", "{{who}}"}, {" {{none}} ", "x"}, {"id", "{{id}}"}};
    // b stands before a on purpose: the expected fields keep this order, so sorting them during
    // preparation would fail.
    p.UrlEncoded = std::vector<api::KeyValue>{{"b", "2"}, {"a", "{{id}}"}};
    p.TimeoutMs = 1500;
    // "ct" serves the last row, where the header name is {{ct}}. It only counts as a content type
    // if names are substituted before they are compared.
    exchange::PreparedRequest got = prepareRequest(
        p, Map{{"base", "http://h"}, {"id", "42"}, {"who", "ann"}, {"ct", "Content-Type"}});
    EXPECT_EQ(got.url, " http://h/items/42 ") << c.name;  // not trimmed: the run judges it
    EXPECT_EQ(got.method, c.wantMethod) << c.name;
    // The method is judged before the mode: GET with mode raw, and TRACE turned into GET with
    // form-data, both end with no body.
    EXPECT_EQ(got.bodyKind, c.wantKind) << c.name;
    EXPECT_EQ(got.fields, c.wantFields) << c.name;
    EXPECT_EQ(got.body, c.wantBody) << c.name;
    // Empty both when there is no body and when the request's own headers already name a content
    // type, so that the header is not given twice.
    EXPECT_EQ(got.contentType, c.wantContentType) << c.name;
    EXPECT_EQ(got.timeoutMs, 1500) << c.name;
  }
}

TEST(PrepareRequest, HeadersSubstitutedAndInsertedValuesLeftAlone) {
  api::RunPayload p;
  p.URL = "http://h/{{path}}";
  // The list covers three rules: a value is substituted, the later of two equal names wins, and a
  // name that comes out blank drops its header.
  p.Headers = std::vector<api::Header>{
      {"X-Token", "{{token}}"}, {"X-Dup", "first"}, {"X-Dup", "second"}, {"{{none}}", "gone"}};
  // A value that looks like a placeholder is what was inserted, and is not searched again.
  exchange::PreparedRequest got =
      prepareRequest(p, Map{{"token", "{{path}}"}, {"path", "secret-path"}});
  EXPECT_EQ(got.url, "http://h/secret-path");
  // The token's value is itself "{{path}}" and path is defined, so a second pass over the result
  // would turn it into "secret-path".
  EXPECT_EQ(got.headers, (PreparedHeaders{{"X-Dup", "second"}, {"X-Token", "{{path}}"}}));

  // Without an environment the placeholders stay as typed.
  EXPECT_EQ(prepareRequest(p, std::nullopt).url, "http://h/{{path}}");
}

// Names are trimmed, so " host " is found as "host", and a variable whose name is only spaces is
// left out.
TEST(PrepareEnvironment, VariablesSecretsAndIdentifier) {
  api::Environment env;
  env.ID = "env-1";
  env.Variables = std::vector<api::EnvironmentVariable>{
      {.Key = " host ", .Value = "h.test", .Type = "", .IsSecret = false, .IsRevealed = false},
      {.Key = "token", .Value = "t0k3n-value", .Type = "", .IsSecret = true, .IsRevealed = false},
      {.Key = "  ", .Value = "blank", .Type = "", .IsSecret = false, .IsRevealed = false}};
  RunEnvironment got = prepareEnvironment(env);
  EXPECT_EQ(got.variables, (Map{{"host", "h.test"}, {"token", "t0k3n-value"}}));
  EXPECT_EQ(got.environmentID, "env-1");
  // Only values marked secret are masked; h.test comes from an ordinary variable and stays
  // readable.
  EXPECT_EQ(got.secrets.mask("h.test t0k3n-value"), "h.test ***");

  RunEnvironment none;
  // No variables at all differs from an empty map: without a map placeholders stay as typed, while
  // with one an unknown name is replaced by nothing.
  EXPECT_EQ(none.variables, std::nullopt);
  EXPECT_TRUE(none.secrets.empty());
}

// The payload is a plain copy: "post" stays in lower case and {{host}} stays unfilled, since
// prepareRequest does the normalising and substituting.
TEST(BuildPayload, SavedRequestWithTheRunsIdentifiers) {
  api::Request saved;
  saved.ID = "req-1";
  saved.Name = "login";
  saved.URL = "{{host}}/login";
  saved.Method = "post";
  saved.Headers = std::vector<api::Header>{{"X-A", "1"}};
  saved.Body = "{}";
  saved.BodyMode = "raw";
  saved.BodyType = "json";
  saved.FormData = std::vector<api::KeyValue>{{"f", "v"}};
  saved.UrlEncoded = std::vector<api::KeyValue>{{"u", "w"}};
  // Only the identifier is set, because that is the part of the environment checked in the
  // payload.
  RunEnvironment env;
  env.environmentID = "env-1";
  api::RunPayload p = buildPayload(saved, "ws-1", env);
  EXPECT_EQ(p.URL, saved.URL);
  EXPECT_EQ(p.Method, saved.Method);
  EXPECT_EQ(p.Headers, saved.Headers);
  EXPECT_EQ(p.Body, saved.Body);
  EXPECT_EQ(p.BodyMode, saved.BodyMode);
  EXPECT_EQ(p.BodyType, saved.BodyType);
  EXPECT_EQ(p.FormData, saved.FormData);
  EXPECT_EQ(p.UrlEncoded, saved.UrlEncoded);
  // The timeout and team are not taken from the arguments here, so they stay at 0 and empty.
  EXPECT_EQ(p.TimeoutMs, 0);
  EXPECT_EQ(p.TeamID, "");
  EXPECT_EQ(p.WorkspaceID, "ws-1");
  EXPECT_EQ(p.EnvironmentID, "env-1");
  EXPECT_EQ(p.RequestID, "req-1");
}

}  // namespace
}  // namespace kelvast::run
