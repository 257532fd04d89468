/*
 * Builds the text report of one run: the request is worked out again from the payload and
 * variables with its secrets masked, and the response follows it. The section writers format their
 * text and hand it in pieces to an Output, which passes it through the secret mask and the
 * colourer, where present, to a sink. The format and print functions run the same report and
 * differ in where that sink leads and how colour is chosen. Functions that write a single section
 * use an Output with neither stage.
 */
#include "exec/trace.h"

#include "console.h"
#include "exec/local_run.h"
#include "exec/trace_colour.h"
#include "text/unicode.h"

namespace kelvast::exec {

// Placeholders are replaced before masking, so a secret that comes in through a variable is seen
// by the mask as well.
TraceRequest buildTraceRequest(const api::RunPayload& payload, const Variables& variables) {
  TraceRequest out;
  out.URL = maskURL(replacePlaceholders(payload.URL, variables));
  out.Method = normalizeMethod(payload.Method);
  PreparedHeaders headers = prepareHeaders(payload.Headers, variables);

  std::string contentType;
  // The body is chosen by the normalised method, not by the payload's own spelling of it.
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
      // Besides masking, this call sets BodyIsJSON, which writeReport later passes to the
      // colourer; the other kinds of body leave the flag alone.
      out.Body = maskBodyString(replacePlaceholders(payload.Body, variables), out.BodyIsJSON);
      contentType = defaultBodyContentType(text::trim(payload.BodyType));
      break;
  }
  // A Content-Type among the request's own headers wins. The added one must go in before the loop
  // below, which copies the headers into the result.
  if (!contentType.empty() && !hasHeader(headers, "Content-Type")) {
    headers.insert_or_assign("Content-Type", std::move(contentType));
  }
  for (auto& [name, value] : headers)
    out.Headers.emplace(name, maskHeaderValue(name, value));
  return out;
}

namespace {

// Where the report goes: a string, standard output or any sink, through the secret-value mask
// when there are secrets, then through the colourer when in colour, which sees the text exactly
// as it would be printed. The response body is written in pieces, so printing never needs a
// second copy of a large body.
class Output {
 public:
  explicit Output(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}
  // Stages are built from the sink backwards: text put in goes to the mask, then the colourer,
  // then the original sink. The colourer has to receive the original sink before sink_ is
  // redirected to it, or it would end up writing to itself.
  Output(std::function<void(std::string_view)> sink, const SecretValues& secrets, bool colour)
      : sink_(std::move(sink)) {
    if (colour) {
      colourer_.emplace(sink_);
      sink_ = [this](std::string_view s) { colourer_->write(s); };
    }
    if (!secrets.empty()) masking_.emplace(secrets, sink_);
  }
  // The colour sink captures this, so a copy would go on writing into the first object's colourer.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(std::string_view s) {
    if (masking_) {
      masking_->write(s);
    } else {
      sink_(s);
    }
  }
  // Announces the next body section: one JSON value or text.
  void nextBody(bool isJSON) {
    if (colourer_) colourer_->nextBody(isJSON);
  }
  // The mask is finished first because anything it still passes on has to go through the colourer,
  // which must not be closed by then.
  void finish() {
    if (masking_) masking_->finish();
    if (colourer_) colourer_->finish();
  }

 private:
  // In colour this leads into the colourer rather than to the caller's sink.
  std::function<void(std::string_view)> sink_;
  std::optional<TraceColourer> colourer_;
  std::optional<SecretMaskingStream> masking_;
};

// The returned function keeps a reference, so the string must outlive it.
std::function<void(std::string_view)> appendTo(std::string& out) {
  return [&out](std::string_view s) { out.append(s); };
}

std::function<void(std::string_view)> toStandardOutput() {
  return [](std::string_view s) { console::out(s); };
}

// An unset list and an empty one read the same: "(none)".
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

// A body of nothing but white space counts as empty, and its characters are not shown.
void writeBodySection(Output& out, std::string_view label, std::string_view body) {
  constexpr size_t kChunk = 64 * 1024;
  std::string text;
  text.append("  ").append(label).append(":\n");
  if (text::trim(body).empty()) {
    text.append("    (empty)\n");
    out.put(text);
    return;
  }
  // Each line gets its own indent. A body ending in a line feed yields one more line holding just
  // the indent: "a\n" becomes "    a" and then "    ".
  while (true) {
    size_t lf = body.find('\n');
    text.append("    ").append(body.substr(0, lf)).append("\n");
    // The size is checked after a whole line, so a piece ends at a line end, and one very long
    // line can make it larger than kChunk.
    if (text.size() >= kChunk) {
      out.put(text);
      text.clear();
    }
    if (lf == std::string_view::npos) break;
    body.remove_prefix(lf + 1);
  }
  out.put(text);
}

// Each nextBody call comes before its body section is written, request first, because the colourer
// matches them up by order.
void writeReport(Output& out, const api::RunPayload& payload, const Variables& variables,
                 const api::RunResponse& response) {
  TraceRequest request = buildTraceRequest(payload, variables);
  out.nextBody(request.BodyIsJSON);
  out.put("Request:\n");
  out.put("  URL: " + request.URL + "\n");
  out.put("  Method: " + request.Method + "\n");
  writeKeyValueSection(out, "Headers", request.Headers);
  writeBodySection(out, "Body", request.Body);

  out.put("Response:\n");
  out.put("  Status: " + std::to_string(response.Status) + " " + response.StatusText + "\n");
  // A duration of zero or less leaves the line out.
  if (response.DurationMs > 0) {
    out.put("  Time: " + std::to_string(response.DurationMs) + "ms\n");
  }
  std::optional<TextMap> headers = normalizeResponseHeaders(response.Headers);
  writeKeyValueSection(out, "Headers", headers);
  std::optional<TextMap> cookies = extractCookies(headers);
  // Cookies are taken from the normalised headers, and the section is dropped when there are none,
  // where an empty header list still prints "(none)".
  if (cookies && !cookies->empty()) writeKeyValueSection(out, "Cookies", cookies);
  bool bodyIsJSON = false;
  std::string body = maskBodyString(response.Body, bodyIsJSON);
  out.nextBody(bodyIsJSON);
  writeBodySection(out, "Body", body);
  // Has to follow the last put, so that neither stage keeps back the end of the report.
  out.finish();
}

}  // namespace

void appendKeyValueSection(std::string& out, std::string_view label,
                           const std::optional<TextMap>& entries) {
  // With no mask or colourer every put reaches the string at once, so no finish is needed.
  Output o(appendTo(out));
  writeKeyValueSection(o, label, entries);
}

void appendBodySection(std::string& out, std::string_view label, std::string_view body) {
  Output o(appendTo(out));
  writeBodySection(o, label, body);
}

void writeRunTrace(const std::function<void(std::string_view)>& sink,
                   const api::RunPayload& payload, const Variables& variables,
                   const api::RunResponse& response, const SecretValues& secrets, bool colour) {
  // The Output lives for one report, so no masking or colouring state carries over to the next.
  Output o(sink, secrets, colour);
  writeReport(o, payload, variables, response);
}

std::string formatRunTrace(const api::RunPayload& payload, const Variables& variables,
                           const api::RunResponse& response, const SecretValues& secrets) {
  std::string text;
  writeRunTrace(appendTo(text), payload, variables, response, secrets);
  return text;
}

std::string formatRunTrace(const api::RunPayload& payload, const Variables& variables,
                           const api::RunResponse& response) {
  // Empty secrets mean the masking stage is not built; the masks applied while the report is put
  // together still work.
  return formatRunTrace(payload, variables, response, SecretValues());
}

void printRunTrace(const api::RunPayload& payload, const Variables& variables,
                   const api::RunResponse& response, const SecretValues& secrets) {
  // Colour is decided by the console's standard output, the same place the text goes.
  writeRunTrace(toStandardOutput(), payload, variables, response, secrets, console::colourOut());
}

void printRunTrace(const api::RunPayload& payload, const Variables& variables,
                   const api::RunResponse& response) {
  printRunTrace(payload, variables, response, SecretValues());
}

void printKeyValueSection(std::string_view label, const std::optional<TextMap>& entries) {
  Output o(toStandardOutput());
  writeKeyValueSection(o, label, entries);
}

void printBodySection(std::string_view label, std::string_view body) {
  Output o(toStandardOutput());
  writeBodySection(o, label, body);
}

}  // namespace kelvast::exec
