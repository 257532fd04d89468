/*
 * Turns a saved request and an environment into a payload, and a payload into the request as it
 * will be sent. buildPayload leaves placeholders in place; prepareRequest reads the payload
 * without changing it, so the same payload can still go to the service. Inside prepareRequest the
 * order matters: the normalized method decides whether there is a body, the body kind decides
 * which payload fields are read and the default content type, and a Content-Type header clears
 * that default last.
 */
#include "run/prepare.h"

#include <array>
#include <utility>

#include "text/unicode.h"

namespace kelvast::run {
namespace {

// Upper case, as normalizeMethod compares its upper-cased input with these exactly. A method added
// here that carries a body must be added to shouldSendBody too, or chooseBody gives None.
constexpr std::array<std::string_view, 7> kMethods = {"GET",    "POST", "PUT",    "PATCH",
                                                      "DELETE", "HEAD", "OPTIONS"};

// Header or form-field pairs after substitution, blank names left out, in list order.
template <class Pair, class F>
void forEachField(const api::List<Pair>& fields, const Variables& variables, F&& f) {
  if (!fields) return;
  for (const Pair& kv : *fields) {
    std::string name = replacePlaceholders(kv.Key, variables);
    // Tested after substitution, so a name such as "{{x}}" that is replaced by nothing drops its
    // pair. The trim serves the test only: a name that passes keeps its outer spaces.
    if (text::trim(name).empty()) continue;
    f(std::move(name), replacePlaceholders(kv.Value, variables));
  }
}

}  // namespace

RunEnvironment prepareEnvironment(const api::Environment& environment) {
  RunEnvironment out;
  out.variables = buildVariablesMap(environment.Variables);
  out.secrets = report::SecretValues::fromVariables(environment.Variables);
  out.environmentID = environment.ID;
  return out;
}

api::RunPayload buildPayload(api::Request saved, std::string workspaceID,
                             const RunEnvironment& environment) {
  api::RunPayload p;
  p.URL = std::move(saved.URL);
  p.Method = std::move(saved.Method);
  p.Headers = std::move(saved.Headers);
  p.Body = std::move(saved.Body);
  p.BodyMode = std::move(saved.BodyMode);
  p.BodyType = std::move(saved.BodyType);
  p.FormData = std::move(saved.FormData);
  p.UrlEncoded = std::move(saved.UrlEncoded);
  // prepareRequest copies this value into timeoutMs, so a limit set on the payload reaches the
  // prepared request only if it is set before that call.
  p.TimeoutMs = 0;
  p.WorkspaceID = std::move(workspaceID);
  p.EnvironmentID = environment.environmentID;
  p.RequestID = std::move(saved.ID);
  return p;
}

exchange::PreparedRequest prepareRequest(const api::RunPayload& payload,
                                         const Variables& variables) {
  exchange::PreparedRequest out;
  out.url = replacePlaceholders(payload.URL, variables);
  out.method = normalizeMethod(payload.Method);
  out.headers = prepareHeaders(payload.Headers, variables);
  // Takes the normalized method, not the payload's: shouldSendBody does not trim, so " post "
  // would get no body, and an unknown method has by now become GET, which sends none.
  out.bodyKind = chooseBody(out.method, payload.BodyMode);
  out.timeoutMs = payload.TimeoutMs;
  switch (out.bodyKind) {
    case exchange::BodyKind::None:
      break;
    case exchange::BodyKind::FormData:
      out.fields = prepareFields(payload.FormData, variables);
      // No boundary is named yet; encodeFormData takes or makes one when the body is encoded.
      out.contentType = "multipart/form-data";
      break;
    case exchange::BodyKind::UrlEncoded:
      out.fields = prepareFields(payload.UrlEncoded, variables);
      out.contentType = "application/x-www-form-urlencoded";
      break;
    case exchange::BodyKind::Raw:
      out.body = replacePlaceholders(payload.Body, variables);
      out.contentType = defaultBodyContentType(payload.BodyType);
      break;
  }
  // A Content-Type of the saved request's own, in any letter case, is the one sent.
  if (hasHeader(out.headers, "Content-Type")) out.contentType.clear();
  return out;
}

std::string normalizeMethod(std::string_view method) {
  std::string upper = text::toUpper(text::trim(method));
  for (std::string_view m : kMethods) {
    if (upper == m) return upper;
  }
  return "GET";
}

bool shouldSendBody(std::string_view method) {
  std::string upper = text::toUpper(method);
  return upper == "PUT" || upper == "POST" || upper == "PATCH" || upper == "DELETE";
}

PreparedHeaders prepareHeaders(const api::List<api::Header>& headers, const Variables& variables) {
  PreparedHeaders out;
  forEachField(headers, variables, [&](std::string name, std::string value) {
    // Names are compared after substitution and by exact case: "{{h}}" with h = Accept replaces an
    // earlier "Accept", while "accept" stays a separate entry.
    out.insert_or_assign(std::move(name), std::move(value));
  });
  return out;
}

bool hasHeader(const PreparedHeaders& headers, std::string_view name) {
  // Scans the entries because the map orders its keys by case, so a find for "Content-Type" would
  // miss "content-type".
  for (const auto& [key, value] : headers) {
    if (text::equalFold(key, name)) return true;
  }
  return false;
}

std::vector<exchange::Field> prepareFields(const api::List<api::KeyValue>& fields,
                                           const Variables& variables) {
  std::vector<exchange::Field> out;
  forEachField(fields, variables, [&](std::string name, std::string value) {
    // Repeated names are kept, unlike headers: two fields named tag both stay, in list order.
    out.push_back({std::move(name), std::move(value)});
  });
  return out;
}

exchange::BodyKind chooseBody(std::string_view method, std::string_view bodyMode) {
  // The method overrules the mode: a GET saved with form-data sends no body. The mode names below
  // match by exact case, so "None" ends as Raw.
  if (!shouldSendBody(method)) return exchange::BodyKind::None;
  std::string_view mode = text::trim(bodyMode);
  if (mode == "none") return exchange::BodyKind::None;
  if (mode == "form-data") return exchange::BodyKind::FormData;
  if (mode == "x-www-form-urlencoded") return exchange::BodyKind::UrlEncoded;
  return exchange::BodyKind::Raw;  // "raw", empty, and anything else
}

std::string defaultBodyContentType(std::string_view bodyType) {
  // " XML " gives application/xml; an empty type matches nothing below and falls through to JSON.
  std::string type = text::toLower(text::trim(bodyType));
  if (type == "html") return "text/html";
  if (type == "text") return "text/plain";
  if (type == "javascript") return "application/javascript";
  if (type == "xml") return "application/xml";
  return "application/json";
}

}  // namespace kelvast::run
