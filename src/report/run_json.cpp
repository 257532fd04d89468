/*
 * Builds the JSON report of a run by appending to one string, member by member, so the order of
 * the calls is the order in the document. The writers for nested objects append to the text their
 * parent is writing, so each has to be closed before the parent starts its next member. Names
 * decide the masking of URL, headers and bodies while the request and response are written. Secret
 * values are masked only in formatRunJSON, over the finished text, so a caller of appendRunJSON
 * has to do that for its own document.
 */
#include "report/run_json.h"

#include <string_view>

#include "json/value.h"
#include "json/writer.h"
#include "report/header_masking.h"
#include "report/ordered_object.h"
#include "report/trace.h"

namespace kelvast::report {
namespace {

void appendRequest(std::string& out, int depth, const exchange::PreparedRequest& request) {
  TraceRequest shown = buildTraceRequest(request);
  ObjectWriter o(out, depth);
  o.string("method", shown.Method);
  o.string("url", shown.URL);
  std::vector<std::pair<std::string, std::string>> headers(shown.Headers.begin(),
                                                           shown.Headers.end());
  appendPairs(o.member("headers"), o.depth(), headers);
  bool isJSON = false;
  // A raw body is masked again from the request, since shown.Body has a JSON body's lines indented
  // for the trace. Form fields use the trace's key and value list, and a request without a body
  // gives an empty string. isJSON is only there to be filled in; nothing here reads it.
  o.string("body", request.bodyKind == exchange::BodyKind::Raw
                       ? maskBodyString(request.body, isJSON)
                       : shown.Body);
  o.close();
}

void appendResponse(std::string& out, int depth, const exchange::RunResult& result) {
  const api::RunResponse& response = result.response;
  ObjectWriter o(out, depth);
  o.number("status", static_cast<double>(response.Status));
  o.string("statusText", response.StatusText);
  std::vector<std::pair<std::string, std::string>> headers;
  // headerFields wins when it holds anything, and response.Headers is read only otherwise. With
  // neither, the list stays empty but the member is still written.
  if (!result.headerFields.empty()) {
    for (const auto& [name, value] : result.headerFields)
      headers.emplace_back(name, maskResponseHeader(name, json::Value(value)));
  } else if (response.Headers) {
    for (const auto& [name, value] : *response.Headers)
      headers.emplace_back(name, maskResponseHeader(name, value));
  }
  appendPairs(o.member("headers"), o.depth(), headers);
  bool isJSON = false;
  o.string("body", maskBodyString(response.Body, isJSON));
  o.number("durationMs", static_cast<double>(response.DurationMs));
  o.close();
}

}  // namespace

void appendRunJSON(std::string& out, int depth, const exchange::PreparedRequest& request,
                   const exchange::RunResult* result, const RunIdentity& identity,
                   std::span<const CheckVerdict> checks, const std::string* error,
                   const std::vector<AttemptNote>* attempts) {
  ObjectWriter doc(out, depth);
  // A result carries its own request, which is preferred; the request parameter counts only when
  // result is null.
  appendRequest(doc.member("request"), doc.depth(), result ? result->request : request);
  if (result) {
    appendResponse(doc.member("response"), doc.depth(), *result);
  } else {
    doc.member("response").append("null");
  }
  // A remote run has no timings member at all, while a local run without timings has one that is
  // null.
  if (!identity.remote) {
    if (result && result->timings) {
      const exchange::Timings& t = *result->timings;
      ObjectWriter timings(doc.member("timings"), doc.depth());
      timings.number("dnsMs", static_cast<double>(t.dnsMs));
      timings.number("connectMs", static_cast<double>(t.connectMs));
      timings.number("tlsMs", static_cast<double>(t.tlsMs));
      timings.number("firstByteMs", static_cast<double>(t.firstByteMs));
      timings.number("totalMs", static_cast<double>(t.totalMs));
      timings.close();
    } else {
      doc.member("timings").append("null");
    }
  }
  {
    ObjectWriter run(doc.member("run"), doc.depth());
    run.string("mode", identity.remote ? "remote" : "local");
    run.string("workspaceId", identity.workspaceID);
    run.string("requestId", identity.requestID);
    run.string("environmentId", identity.environmentID);
    run.string("path", identity.requestPath);
    run.close();
  }
  std::string& list = doc.member("checks");
  if (checks.empty()) {
    list.append("[]");
  } else {
    list.push_back('[');
    bool first = true;
    for (const CheckVerdict& check : checks) {
      if (!first) list.push_back(',');
      first = false;
      json::appendNewlineIndent(list, doc.depth() + 1);
      ObjectWriter c(list, doc.depth() + 1);
      c.string("expression", check.expression);
      c.member("passed").append(check.passed ? "true" : "false");
      // Goes in as it stands, without quoting or escaping, so actualJSON must already be one
      // complete JSON value; an empty string would leave the member without a value.
      c.member("actual").append(check.actualJSON);
      c.close();
    }
    json::appendNewlineIndent(list, doc.depth());
    list.push_back(']');
  }
  // A null pointer gives null, but a pointer to an empty string gives "".
  if (error) {
    doc.string("error", *error);
  } else {
    doc.member("error").append("null");
  }
  // A null pointer leaves the member out, whereas an empty vector gives [] on one line.
  if (attempts) {
    std::string& tried = doc.member("attempts");
    tried.push_back('[');
    for (const AttemptNote& attempt : *attempts) {
      // The first element is told by its address, so front() is reached only when the vector has
      // one.
      if (&attempt != &attempts->front()) tried.push_back(',');
      json::appendNewlineIndent(tried, doc.depth() + 1);
      ObjectWriter a(tried, doc.depth() + 1);
      // An empty error means an answer came: status 503 with no error writes status and
      // durationMs, while a non-empty error replaces the status.
      if (attempt.error.empty()) {
        a.number("status", static_cast<double>(attempt.status));
      } else {
        a.string("error", attempt.error);
      }
      a.number("durationMs", static_cast<double>(attempt.durationMs));
      a.close();
    }
    if (!attempts->empty()) json::appendNewlineIndent(tried, doc.depth());
    tried.push_back(']');
  }
  doc.close();
}

std::string formatRunJSON(const exchange::PreparedRequest& request,
                          const exchange::RunResult* result, const RunIdentity& identity,
                          std::span<const CheckVerdict> checks, const std::string* error,
                          const SecretValues& secrets) {
  std::string out;
  // Passing nullptr for attempts keeps that member out of this document.
  appendRunJSON(out, 0, request, result, identity, checks, error, nullptr);
  out.push_back('\n');
  // The writer spells a secret as JSON escapes it, one of the spellings looked for.
  return secrets.mask(out);
}

}  // namespace kelvast::report
