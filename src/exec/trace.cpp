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

  std::string contentType;
  switch (chooseBody(out.Method, payload.BodyMode)) {
    case BodyKind::None:
      break;
    case BodyKind::FormData:
      out.Body = renderKeyValueList(payload.FormData, variables);
      contentType = "multipart/form-data";
      break;
    case BodyKind::UrlEncoded:
      out.Body = renderKeyValueList(payload.UrlEncoded, variables);
      contentType = "application/x-www-form-urlencoded";
      break;
    case BodyKind::Raw:
      out.Body = maskBodyString(replacePlaceholders(payload.Body, variables));
      contentType = defaultBodyContentType(text::trim(payload.BodyType));
      break;
  }
  if (!contentType.empty() && !hasHeader(headers, "Content-Type")) {
    headers.insert_or_assign("Content-Type", std::move(contentType));
  }
  for (auto& [name, value] : headers)
    out.Headers.emplace(name, maskHeaderValue(name, value));
  return out;
}

namespace {

// Where the report goes: a string for formatRunTrace, standard output for printRunTrace. The
// response body is written in pieces, so printing never needs a second copy of a large body.
class Output {
 public:
  explicit Output(std::string* capture) : capture_(capture) {}
  void put(std::string_view s) {
    if (capture_) {
      capture_->append(s);
    } else {
      console::out(s);
    }
  }

 private:
  std::string* capture_;
};

void writeKeyValueSection(Output& out, std::string_view label,
                          const std::optional<TextMap>& entries) {
  std::string text;
  text.append("  ").append(label).append(":\n");
  if (!entries || entries->empty()) {
    text.append("    (none)\n");
  } else {
    for (const auto& [name, value] : *entries)
      text.append("    ").append(name).append(": ").append(value).append("\n");
  }
  out.put(text);
}

void writeBodySection(Output& out, std::string_view label, std::string_view body) {
  constexpr size_t kChunk = 64 * 1024;
  std::string text;
  text.append("  ").append(label).append(":\n");
  if (text::trim(body).empty()) {
    text.append("    (empty)\n");
    out.put(text);
    return;
  }
  while (true) {
    size_t lf = body.find('\n');
    text.append("    ").append(body.substr(0, lf)).append("\n");
    if (text.size() >= kChunk) {
      out.put(text);
      text.clear();
    }
    if (lf == std::string_view::npos) break;
    body.remove_prefix(lf + 1);
  }
  out.put(text);
}

void writeRunTrace(Output& out, const api::RunPayload& payload, const Variables& variables,
                   const api::RunResponse& response) {
  TraceRequest request = buildTraceRequest(payload, variables);
  out.put("Request:\n");
  out.put("  URL: " + request.URL + "\n");
  out.put("  Method: " + request.Method + "\n");
  writeKeyValueSection(out, "Headers", request.Headers);
  writeBodySection(out, "Body", request.Body);

  out.put("Response:\n");
  out.put("  Status: " + std::to_string(response.Status) + " " + response.StatusText + "\n");
  if (response.DurationMs > 0) {
    out.put("  Time: " + std::to_string(response.DurationMs) + "ms\n");
  }
  std::optional<TextMap> headers = normalizeResponseHeaders(response.Headers);
  writeKeyValueSection(out, "Headers", headers);
  std::optional<TextMap> cookies = extractCookies(headers);
  if (cookies && !cookies->empty()) writeKeyValueSection(out, "Cookies", cookies);
  writeBodySection(out, "Body", maskBodyString(response.Body));
}

}  // namespace

void appendKeyValueSection(std::string& out, std::string_view label,
                           const std::optional<TextMap>& entries) {
  Output o(&out);
  writeKeyValueSection(o, label, entries);
}

void appendBodySection(std::string& out, std::string_view label, std::string_view body) {
  Output o(&out);
  writeBodySection(o, label, body);
}

std::string formatRunTrace(const api::RunPayload& payload, const Variables& variables,
                           const api::RunResponse& response) {
  std::string text;
  Output o(&text);
  writeRunTrace(o, payload, variables, response);
  return text;
}

void printRunTrace(const api::RunPayload& payload, const Variables& variables,
                   const api::RunResponse& response) {
  Output o(nullptr);
  writeRunTrace(o, payload, variables, response);
}

void printKeyValueSection(std::string_view label, const std::optional<TextMap>& entries) {
  Output o(nullptr);
  writeKeyValueSection(o, label, entries);
}

void printBodySection(std::string_view label, std::string_view body) {
  Output o(nullptr);
  writeBodySection(o, label, body);
}

}  // namespace kelvast::exec
