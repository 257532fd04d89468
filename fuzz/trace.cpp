// The trace of a run, built from a payload (prepared as a run prepares it) and a response as
// decoded from the service or a target server. The report must be exactly the documented layout
// around the masked parts, and no value of a sensitive header, form field, query parameter or JSON
// member may show. In colour it must be the plain report with the colourer's sequences, however the
// body was coloured.
//
// The input is NUL-separated: the payload's JSON, the response's JSON, then variable names and
// values in turn.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "check.h"
#include "exchange/run_result.h"
#include "json/codec.h"
#include "report/header_masking.h"
#include "report/masking.h"
#include "report/patterns.h"
#include "report/secret_values.h"
#include "report/trace.h"
#include "report/trace_colour.h"
#include "report/url.h"
#include "run/prepare.h"
#include "run/substitute.h"
#include "text/unicode.h"

using namespace kelvast;

namespace {

std::string section(std::string_view label, const std::optional<report::TextMap>& entries) {
  std::string out = "  " + std::string(label) + ":\n";
  if (!entries || entries->empty()) return out + "    (none)\n";
  for (const auto& [name, value] : *entries)
    out += "    " + name + ": " + value + "\n";
  return out;
}

std::string bodySection(std::string_view label, std::string_view body) {
  std::string out = "  " + std::string(label) + ":\n";
  if (text::trim(body).empty()) return out + "    (empty)\n";
  for (const std::string& line : fuzz::Pieces(body, '\n').all())
    out += "    " + line + "\n";
  return out;
}

// The headers whose values are masked inside rather than whole or not at all.
bool holdsURLOrChallenge(std::string_view name) {
  for (std::string_view special :
       {"location", "content-location", "refresh", "www-authenticate", "proxy-authenticate"}) {
    if (text::equalFold(name, special)) return true;
  }
  return false;
}

void checkFormList(std::string_view rendered, const api::List<api::KeyValue>& fields,
                   const run::Variables& vars) {
  std::vector<std::string> expected;
  if (fields) {
    for (const api::KeyValue& kv : *fields) {
      std::string name = run::replacePlaceholders(kv.Key, vars);
      if (text::trim(name).empty()) continue;
      std::string value =
          report::isSensitiveKey(name) ? "***" : run::replacePlaceholders(kv.Value, vars);
      expected.push_back(name + "=" + value);
    }
  }
  std::string joined;
  for (size_t i = 0; i < expected.size(); ++i)
    joined += (i ? "\n" : "") + expected[i];
  FUZZ_CHECK_EQ(rendered, joined);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Compiled before the first input, so no input's time includes it.
  for (const RE2* re : {&report::placeholderRegex(), &report::sensitiveKeyRegex(),
                        &report::sensitiveQueryRegex(), &report::sensitiveBodyRegex()})
    static_cast<void>(re);
  fuzz::captureStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pieces pieces(fuzz::asText(data, size), '\0');
  auto payload = json::decode<api::RunPayload>(pieces.next());
  if (!payload) return 0;
  auto decodedResponse = json::decode<api::RunResponse>(pieces.next());
  api::RunResponse response = decodedResponse ? *decodedResponse : api::RunResponse{};
  std::vector<api::EnvironmentVariable> list;
  while (!pieces.done()) {
    api::EnvironmentVariable v;
    v.Key = pieces.next();
    v.Value = pieces.next();
    list.push_back(std::move(v));
  }
  run::Variables vars = run::buildVariablesMap(list);

  // The trace shows the request as the run prepared it, and must show it exactly as the payload
  // and the variables say.
  exchange::RunResult result{run::prepareRequest(*payload, vars), response};
  report::TraceRequest request = report::buildTraceRequest(result.request);

  // The URL: substituted, then masked; masking again changes nothing and hides every secret.
  FUZZ_CHECK_EQ(request.URL, report::maskURL(run::replacePlaceholders(payload->URL, vars)));
  FUZZ_CHECK_EQ(report::maskURL(request.URL), request.URL);
  if (auto url = report::parseURLReference(request.URL)) {
    for (const auto& [name, values] : report::parseQuery(url->rawQuery)) {
      if (report::isSensitiveQueryKey(name)) FUZZ_CHECK(values.size() == 1 && values[0] == "***");
    }
  }

  FUZZ_CHECK_EQ(request.Method, run::normalizeMethod(payload->Method));
  run::PreparedHeaders sent = run::prepareHeaders(payload->Headers, vars);
  for (const auto& [name, value] : request.Headers) {
    if (report::isSensitiveKey(name)) {
      FUZZ_CHECK_EQ(value, "***");
    } else if (sent.count(name)) {
      FUZZ_CHECK_EQ(value, sent.at(name));
    }
  }

  exchange::BodyKind kind = run::chooseBody(request.Method, payload->BodyMode);
  switch (kind) {
    case exchange::BodyKind::None:
      FUZZ_CHECK(request.Body.empty());
      FUZZ_CHECK(request.Headers.size() == sent.size());
      break;
    case exchange::BodyKind::FormData:
      checkFormList(request.Body, payload->FormData, vars);
      break;
    case exchange::BodyKind::UrlEncoded:
      checkFormList(request.Body, payload->UrlEncoded, vars);
      break;
    case exchange::BodyKind::Raw:
      FUZZ_CHECK_EQ(request.Body,
                    report::maskBodyString(run::replacePlaceholders(payload->Body, vars)));
      break;
  }
  if (kind != exchange::BodyKind::None) {
    FUZZ_CHECK(run::hasHeader(sent, "Content-Type") || request.Headers.count("Content-Type"));
  }

  std::optional<report::TextMap> responseHeaders =
      report::normalizeResponseHeaders(response.Headers);
  if (responseHeaders) {
    for (const auto& [name, value] : *responseHeaders) {
      const json::Value& raw = response.Headers->at(name);
      if (report::isSensitiveKey(name)) {
        FUZZ_CHECK_EQ(value, "***");
      } else if (!holdsURLOrChallenge(name)) {
        FUZZ_CHECK_EQ(value, report::headerValueText(raw));
      } else if (raw.kind() == json::Value::Kind::String) {
        // Masked inside: masking again changes nothing, and a URL shows no sensitive value.
        FUZZ_CHECK_EQ(report::maskResponseHeader(name, json::Value(value)), value);
        auto url = report::parseURLReference(value);
        if (url && !text::equalFold(name, "refresh") && value.find(", ") == std::string::npos) {
          for (const auto& [key, values] : report::parseQuery(url->rawQuery)) {
            if (report::isSensitiveQueryKey(key))
              FUZZ_CHECK(values.size() == 1 && values[0] == "***");
          }
        }
      }
    }
  }
  std::optional<report::TextMap> cookies = report::extractCookies(responseHeaders);

  std::string expected = "Request:\n  URL: " + request.URL + "\n  Method: " + request.Method + "\n";
  expected += section("Headers", request.Headers);
  expected += bodySection("Body", request.Body);
  expected +=
      "Response:\n  Status: " + std::to_string(response.Status) + " " + response.StatusText + "\n";
  if (response.DurationMs > 0)
    expected += "  Time: " + std::to_string(response.DurationMs) + "ms\n";
  expected += section("Headers", responseHeaders);
  if (cookies && !cookies->empty()) expected += section("Cookies", cookies);
  expected += bodySection("Body", report::maskBodyString(response.Body));
  FUZZ_CHECK_EQ(report::formatRunTrace(result), expected);
  report::printRunTrace(result);
  FUZZ_CHECK_EQ(fuzz::takeStdout(), expected);

  // In colour: the plain report, secret values masked, coloured afterwards by reading it again,
  // whether the masker coloured the response body or not. Every value counts as a secret here.
  std::vector<std::string> values;
  for (const api::EnvironmentVariable& v : list)
    values.push_back(v.Value);
  report::SecretValues secrets(values);
  std::string plain = report::formatRunTrace(result, secrets);
  bool responseIsJSON = false;
  report::maskBodyString(response.Body, responseIsJSON);
  std::string afterwards;
  report::TraceColourer colourer([&](std::string_view s) { afterwards.append(s); });
  colourer.nextBody(request.BodyIsJSON);
  colourer.nextBody(responseIsJSON);
  colourer.write(plain);
  colourer.finish();
  std::string coloured;
  report::writeRunTrace([&](std::string_view s) { coloured.append(s); }, result, secrets, true);
  FUZZ_CHECK_EQ(coloured, afterwards);

  std::string appended;
  report::appendKeyValueSection(appended, "Headers", request.Headers);
  report::appendBodySection(appended, "Body", request.Body);
  FUZZ_CHECK_EQ(appended, section("Headers", request.Headers) + bodySection("Body", request.Body));
  report::printKeyValueSection("Headers", request.Headers);
  report::printBodySection("Body", request.Body);
  FUZZ_CHECK_EQ(fuzz::takeStdout(), appended);
  return 0;
}
