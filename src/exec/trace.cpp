#include "exec/trace.h"

#include "console.h"
#include "exec/local_run.h"
#include "text/unicode.h"

namespace kelvast::exec {

TraceRequest buildTraceRequest(const api::RunPayload& payload, const Variables& variables) {
  TraceRequest out;
  out.URL = maskURL(replacePlaceholders(payload.URL, variables));
  out.Method = normalizeMethod(payload.Method);
  PreparedHeaders headers = prepareHeaders(payload.Headers, variables);

  std::string bodyMode(text::trim(payload.BodyMode));
  if (bodyMode.empty()) bodyMode = "raw";
  std::string contentType;
  if (shouldSendBody(out.Method)) {
    if (bodyMode == "none") {
      // Neither body nor content type.
    } else if (bodyMode == "form-data") {
      out.Body = renderKeyValueList(payload.FormData, variables);
      contentType = "multipart/form-data";
    } else if (bodyMode == "x-www-form-urlencoded") {
      out.Body = renderKeyValueList(payload.UrlEncoded, variables);
      contentType = "application/x-www-form-urlencoded";
    } else {
      out.Body = maskBodyString(replacePlaceholders(payload.Body, variables));
      contentType = defaultBodyContentType(text::trim(payload.BodyType));
    }
  }
  if (!contentType.empty() && !hasHeader(headers, "Content-Type")) {
    headers.insert_or_assign("Content-Type", std::move(contentType));
  }
  for (auto& [name, value] : headers)
    out.Headers.emplace(name, maskHeaderValue(name, value));
  return out;
}

void appendKeyValueSection(std::string& out, std::string_view label,
                           const std::optional<TextMap>& entries) {
  out.append("  ").append(label).append(":\n");
  if (!entries || entries->empty()) {
    out.append("    (none)\n");
    return;
  }
  for (const auto& [name, value] : *entries)
    out.append("    ").append(name).append(": ").append(value).append("\n");
}

void appendBodySection(std::string& out, std::string_view label, std::string_view body) {
  out.append("  ").append(label).append(":\n");
  if (text::trim(body).empty()) {
    out.append("    (empty)\n");
    return;
  }
  while (true) {
    size_t lf = body.find('\n');
    out.append("    ").append(body.substr(0, lf)).append("\n");
    if (lf == std::string_view::npos) break;
    body.remove_prefix(lf + 1);
  }
}

std::string formatRunTrace(const api::RunPayload& payload, const Variables& variables,
                           const api::RunResponse& response) {
  TraceRequest request = buildTraceRequest(payload, variables);
  std::string out;
  out.append("Request:\n");
  out.append("  URL: ").append(request.URL).append("\n");
  out.append("  Method: ").append(request.Method).append("\n");
  appendKeyValueSection(out, "Headers", request.Headers);
  appendBodySection(out, "Body", request.Body);

  out.append("Response:\n");
  out.append("  Status: ")
      .append(std::to_string(response.Status))
      .append(" ")
      .append(response.StatusText)
      .append("\n");
  if (response.DurationMs > 0) {
    out.append("  Time: ").append(std::to_string(response.DurationMs)).append("ms\n");
  }
  std::optional<TextMap> headers = normalizeResponseHeaders(response.Headers);
  appendKeyValueSection(out, "Headers", headers);
  std::optional<TextMap> cookies = extractCookies(headers);
  if (cookies && !cookies->empty()) appendKeyValueSection(out, "Cookies", cookies);
  appendBodySection(out, "Body", maskBodyString(response.Body));
  return out;
}

void printRunTrace(const api::RunPayload& payload, const Variables& variables,
                   const api::RunResponse& response) {
  console::out(formatRunTrace(payload, variables, response));
}

void printKeyValueSection(std::string_view label, const std::optional<TextMap>& entries) {
  std::string out;
  appendKeyValueSection(out, label, entries);
  console::out(out);
}

void printBodySection(std::string_view label, std::string_view body) {
  std::string out;
  appendBodySection(out, label, body);
  console::out(out);
}

}  // namespace kelvast::exec
