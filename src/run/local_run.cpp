/*
 * Sends one prepared request from this process and gathers the answer into a RunResult. The
 * encoders return a body together with its content type, and runLocal moves both into the
 * net::Request, so a multipart boundary in the header matches the one in the bytes. Control then
 * passes to net::Client, and the status, headers, timings and body that come back are reshaped for
 * the result. Failures to make a boundary or to exchange are handed to the caller as errors, with
 * no partial result.
 */
#include "run/local_run.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "net/random.h"
#include "report/url.h"
#include "run/prepare.h"
#include "text/unicode.h"

namespace kelvast::run {

// Lays out one part per field and a closing delimiter. With boundary B, a field a holding 1 gives
// --B, the disposition line with name="a", an empty line, 1, then --B--, with CRLF as the line
// break throughout. Values are copied byte for byte, so the boundary must not occur in one.
EncodedBody encodeFormData(std::span<const exchange::Field> fields, std::string_view boundary) {
  EncodedBody out;
  bool first = true;
  for (const exchange::Field& field : fields) {
    // The CRLF before a delimiter belongs to the delimiter and not to the value it follows, so the
    // first part goes without it.
    out.body.append(first ? "--" : "\r\n--");
    first = false;
    out.body.append(boundary);
    out.body.append("\r\nContent-Disposition: form-data; name=\"");
    for (char c : field.name) {
      // A bare quote would end the quoted name early: a"b is written as a\"b.
      if (c == '\\' || c == '"') out.body.push_back('\\');
      out.body.push_back(c);
    }
    out.body.append("\"\r\n\r\n");
    out.body.append(field.value);
  }
  out.body.append("\r\n--");
  out.body.append(boundary);
  out.body.append("--\r\n");
  out.contentType = "multipart/form-data; boundary=" + std::string(boundary);
  return out;
}

Result<EncodedBody> encodeFormData(std::span<const exchange::Field> fields) {
  auto boundary = net::newMultipartBoundary();
  if (!boundary) return std::unexpected(boundary.error());
  return encodeFormData(fields, *boundary);
}

// Fields are grouped by name in a sorted map, so they do not keep their given order: b=1, a=2, b=3
// becomes a=2&b=1&b=3. Values of a repeated name stay in sequence.
EncodedBody encodeURLEncoded(std::span<const exchange::Field> fields) {
  report::QueryParams params;
  for (const exchange::Field& field : fields)
    params[field.name].push_back(field.value);
  return {report::encodeQuery(params), "application/x-www-form-urlencoded"};
}

// Joins the values of each field into one string: "a" and "b" become "a, b". No fields at all
// gives no value rather than an empty map, and a field without values gives an empty string.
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
    // Names are compared exactly; should one occur in two entries, the later entry replaces the
    // earlier.
    out.insert_or_assign(field.name, json::Value(std::move(joined)));
  }
  return out;
}

// The table must stay in ascending order of code, because it is searched by halving. For a code it
// lacks, such as 306, the search lands on 307, the comparison fails and the text is empty. The
// views point at string literals, so they stay valid after the return.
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

Result<exchange::RunResult> runLocal(exchange::PreparedRequest prepared,
                                     const report::SecretValues& secrets,
                                     std::function<void()> progress, const LocalLimits& limits,
                                     std::function<void(const net::ExchangeNote&)> onExchange) {
  // Trimming serves this test only; the URL is passed on as it was given.
  if (text::trim(prepared.url).empty()) return fail("url is required");

  net::Request request;
  request.method = prepared.method;
  request.url = prepared.url;
  request.progress = std::move(progress);
  std::string contentType = prepared.contentType;
  const bool raw = prepared.bodyKind == exchange::BodyKind::Raw;
  auto sendForm = [&](EncodedBody form) {
    // The form counts as a body even when it encodes to nothing, as a URL-encoded one without
    // fields does. An empty content type stays empty, and then no Content-Type is added below.
    request.body = std::move(form.body);
    // The encoding names the exact type, a multipart form's boundary included.
    if (!contentType.empty()) contentType = std::move(form.contentType);
    request.hasBody = true;
  };
  switch (prepared.bodyKind) {
    case exchange::BodyKind::None:
      // No body, but a POST, PUT or PATCH still declares its zero length: some servers answer
      // 411 to one that does not.
      request.hasBody = shouldSendBody(request.method) && request.method != "DELETE";
      break;
    case exchange::BodyKind::FormData: {
      auto form = encodeFormData(prepared.fields);
      if (!form) return std::unexpected(form.error());
      sendForm(std::move(*form));
      break;
    }
    case exchange::BodyKind::UrlEncoded:
      sendForm(encodeURLEncoded(prepared.fields));
      break;
    case exchange::BodyKind::Raw:
      // Lent to the exchange and taken back below, so a large body is never copied.
      request.body = std::move(prepared.body);
      request.hasBody = true;
      break;
  }

  request.headers.reserve(prepared.headers.size() + 1);
  for (const auto& [name, value] : prepared.headers)
    request.headers.emplace_back(name, value);
  if (!contentType.empty()) request.headers.emplace_back("Content-Type", std::move(contentType));

  net::Options options;
  // A negative timeout is passed as 0, the same as none set.
  options.totalTimeout = std::chrono::milliseconds(prepared.timeoutMs > 0 ? prepared.timeoutMs : 0);
  options.connectTimeout = limits.connectTimeout;
  options.nameTheWait = limits.nameTheWait;
  options.pool = limits.pool;
  // Error messages end up in CI logs: the URL in one is masked as the trace would show it.
  options.redactURL = [&secrets](std::string_view shown) {
    return report::maskURLForError(shown, secrets);
  };
  options.onExchange = std::move(onExchange);
  net::Client client(options);

  // The steady clock is not moved by changes to the system time, so the difference cannot be
  // negative.
  auto start = std::chrono::steady_clock::now();
  auto response = client.send(request);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Must come before prepared is moved into the result, so that the request reported there has its
  // body again. Form bodies are not taken back: prepared keeps their fields, not the encoded
  // bytes.
  if (raw) prepared.body = std::move(request.body);
  if (!response) return std::unexpected(response.error());

  exchange::RunResult out{.request = std::move(prepared), .response = {}};
  out.response.Status = response->status;
  out.response.StatusText = std::string(statusText(response->status));
  out.response.Headers = flattenHeaders(response->headers);
  // Rebuilds the fields one by one in the order of fieldOrder, counting for each name how many
  // values have been used. With Set-Cookie holding a and b, Vary holding x, and the order
  // Set-Cookie, Vary, Set-Cookie, the result is a, x, b. The keys are views into
  // response->headers, which must not change while this map is in use.
  std::map<std::string_view, size_t> taken;
  for (const std::string& name : response->fieldOrder) {
    auto field = std::ranges::find(response->headers, name, &net::HeaderField::name);
    if (field == response->headers.end()) continue;
    size_t& next = taken[field->name];
    // A name listed more often than it has values adds nothing for the surplus.
    if (next < field->values.size()) out.headerFields.emplace_back(name, field->values[next++]);
  }
  const net::Timings& t = response->timings;
  out.timings = exchange::Timings{.dnsMs = t.dnsMs,
                                  .connectMs = t.connectMs,
                                  .tlsMs = t.tlsMs,
                                  .firstByteMs = t.firstByteMs,
                                  .totalMs = t.totalMs};
  out.response.Body = std::move(response->body);
  // Whole milliseconds, rounded down: 12.9 ms is reported as 12. This is measured around the whole
  // send call, apart from the client's own timings above.
  out.response.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return out;
}

}  // namespace kelvast::run
