#include "run/local_run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "net/random.h"
#include "report/url.h"
#include "text/unicode.h"

namespace kelvast::run {
namespace {

constexpr std::array<std::string_view, 7> kMethods = {"GET",    "POST", "PUT",    "PATCH",
                                                      "DELETE", "HEAD", "OPTIONS"};

// Header or form-field pairs after substitution, blank names left out, in list order.
template <class Pair, class F>
void forEachField(const api::List<Pair>& fields, const Variables& variables, F&& f) {
  if (!fields) return;
  for (const Pair& kv : *fields) {
    std::string name = replacePlaceholders(kv.Key, variables);
    if (text::trim(name).empty()) continue;
    f(std::move(name), replacePlaceholders(kv.Value, variables));
  }
}

}  // namespace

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
    out.insert_or_assign(std::move(name), std::move(value));
  });
  return out;
}

bool hasHeader(const PreparedHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::equalFold(key, name)) return true;
  }
  return false;
}

PreparedBody buildFormDataBody(const api::List<api::KeyValue>& fields, const Variables& variables,
                               std::string_view boundary) {
  PreparedBody out;
  bool first = true;
  forEachField(fields, variables, [&](const std::string& name, const std::string& value) {
    out.body.append(first ? "--" : "\r\n--");
    first = false;
    out.body.append(boundary);
    out.body.append("\r\nContent-Disposition: form-data; name=\"");
    for (char c : name) {
      if (c == '\\' || c == '"') out.body.push_back('\\');
      out.body.push_back(c);
    }
    out.body.append("\"\r\n\r\n");
    out.body.append(value);
  });
  out.body.append("\r\n--");
  out.body.append(boundary);
  out.body.append("--\r\n");
  out.contentType = "multipart/form-data; boundary=" + std::string(boundary);
  return out;
}

Result<PreparedBody> buildFormDataBody(const api::List<api::KeyValue>& fields,
                                       const Variables& variables) {
  auto boundary = net::newMultipartBoundary();
  if (!boundary) return std::unexpected(boundary.error());
  return buildFormDataBody(fields, variables, *boundary);
}

PreparedBody buildURLEncodedBody(const api::List<api::KeyValue>& fields,
                                 const Variables& variables) {
  report::QueryParams params;
  forEachField(fields, variables, [&](std::string name, std::string value) {
    params[std::move(name)].push_back(std::move(value));
  });
  return {report::encodeQuery(params), "application/x-www-form-urlencoded"};
}

BodyKind chooseBody(std::string_view method, std::string_view bodyMode) {
  if (!shouldSendBody(method)) return BodyKind::None;
  std::string_view mode = text::trim(bodyMode);
  if (mode == "none") return BodyKind::None;
  if (mode == "form-data") return BodyKind::FormData;
  if (mode == "x-www-form-urlencoded") return BodyKind::UrlEncoded;
  return BodyKind::Raw;  // "raw", empty, and anything else
}

std::string defaultBodyContentType(std::string_view bodyType) {
  std::string type = text::toLower(text::trim(bodyType));
  if (type == "html") return "text/html";
  if (type == "text") return "text/plain";
  if (type == "javascript") return "application/javascript";
  if (type == "xml") return "application/xml";
  return "application/json";
}

std::optional<std::map<std::string, json::Value>> flattenHeaders(
    const std::vector<net::HeaderField>& fields) {
  if (fields.empty()) return std::nullopt;
  std::map<std::string, json::Value> out;
  for (const net::HeaderField& field : fields) {
    std::string joined;
    for (size_t i = 0; i < field.values.size(); ++i) {
      if (i > 0) joined.append(", ");
      joined.append(field.values[i]);
    }
    out.insert_or_assign(field.name, json::Value(std::move(joined)));
  }
  return out;
}

std::string_view statusText(int code) {
  static constexpr std::pair<int, std::string_view> kTexts[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = std::ranges::lower_bound(kTexts, code, {}, &std::pair<int, std::string_view>::first);
  return it != std::end(kTexts) && it->first == code ? it->second : std::string_view();
}

Result<api::RunResponse> runRequestLocal(const api::RunPayload& payload,
                                         const Variables& variables) {
  return runRequestLocal(payload, variables, report::SecretValues());
}

Result<api::RunResponse> runRequestLocal(const api::RunPayload& payload, const Variables& variables,
                                         const report::SecretValues& secrets,
                                         std::function<void()> progress) {
  std::string url = replacePlaceholders(payload.URL, variables);
  if (text::trim(url).empty()) return fail("url is required");

  net::Request request;
  request.method = normalizeMethod(payload.Method);
  request.url = std::move(url);
  request.progress = std::move(progress);
  PreparedHeaders headers = prepareHeaders(payload.Headers, variables);

  std::string contentType;
  switch (chooseBody(request.method, payload.BodyMode)) {
    case BodyKind::None:
      // No body, but a POST, PUT or PATCH still declares its zero length: some servers answer
      // 411 to one that does not.
      request.hasBody = shouldSendBody(request.method) && request.method != "DELETE";
      break;
    case BodyKind::FormData: {
      auto form = buildFormDataBody(payload.FormData, variables);
      if (!form) return std::unexpected(form.error());
      request.body = std::move(form->body);
      contentType = std::move(form->contentType);
      request.hasBody = true;
      break;
    }
    case BodyKind::UrlEncoded: {
      PreparedBody form = buildURLEncodedBody(payload.UrlEncoded, variables);
      request.body = std::move(form.body);
      contentType = std::move(form.contentType);
      request.hasBody = true;
      break;
    }
    case BodyKind::Raw:
      request.body = replacePlaceholders(payload.Body, variables);
      contentType = defaultBodyContentType(payload.BodyType);
      request.hasBody = true;
      break;
  }

  request.headers.reserve(headers.size() + 1);
  for (auto& [name, value] : headers)
    request.headers.emplace_back(name, std::move(value));
  if (!contentType.empty() && !hasHeader(headers, "Content-Type")) {
    request.headers.emplace_back("Content-Type", std::move(contentType));
  }

  net::Options options;
  options.totalTimeout = std::chrono::milliseconds(payload.TimeoutMs > 0 ? payload.TimeoutMs : 0);
  options.connectTimeout = std::chrono::seconds(30);
  // Error messages end up in CI logs: the URL in one is masked as the trace would show it.
  options.redactURL = [&secrets](std::string_view shown) {
    return report::maskURLForError(shown, secrets);
  };
  net::Client client(options);

  auto start = std::chrono::steady_clock::now();
  auto response = client.send(request);
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (!response) return std::unexpected(response.error());

  api::RunResponse out;
  out.Status = response->status;
  out.StatusText = std::string(statusText(response->status));
  out.Headers = flattenHeaders(response->headers);
  out.Body = std::move(response->body);
  out.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return out;
}

}  // namespace kelvast::run
