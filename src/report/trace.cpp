#include "report/trace.h"

#include "colour.h"
#include "console.h"
#include "report/masked_json.h"
#include "report/trace_colour.h"
#include "text/control_chars.h"
#include "text/unicode.h"

namespace kelvast::report {

namespace {

// The request half with a JSON body's lines left unindented (see maskJSONLines).
TraceRequest buildRequestLines(const exchange::PreparedRequest& request) {
  TraceRequest out;
  out.URL = maskURL(request.url);
  out.Method = request.method;
  switch (request.bodyKind) {
    case exchange::BodyKind::None:
      break;
    case exchange::BodyKind::FormData:
    case exchange::BodyKind::UrlEncoded:
      out.Body = renderKeyValueList(request.fields);
      break;
    case exchange::BodyKind::Raw:
      out.Body = maskBodyLines(request.body, out.BodyIsJSON);
      break;
  }
  for (const auto& [name, value] : request.headers)
    out.Headers.emplace(name, maskHeaderValue(name, value));
  if (!request.contentType.empty()) {
    out.Headers.emplace("Content-Type", maskHeaderValue("Content-Type", request.contentType));
  }
  return out;
}

}  // namespace

TraceRequest buildTraceRequest(const exchange::PreparedRequest& request) {
  TraceRequest out = buildRequestLines(request);
  if (out.BodyIsJSON) out.Body = indentJSONLines(out.Body);
  return out;
}

namespace {

// The secrets as the report must find them when its fields are shown with their control
// characters escaped: a value holding one is also looked for in its escaped spellings.
std::optional<SecretValues> withEscapedSpellings(const SecretValues& secrets) {
  std::vector<std::string> spellings;
  for (const std::string& spelling : secrets.allSpellings()) {
    if (!text::hasControls(spelling)) continue;
    spellings.push_back(text::escapeControls(spelling));
    spellings.push_back(text::escapeControls(spelling, text::ControlEscape::Body));
  }
  if (spellings.empty()) return std::nullopt;
  spellings.insert(spellings.end(), secrets.allSpellings().begin(), secrets.allSpellings().end());
  return SecretValues(spellings);
}

// A line of a JSON body coloured by the masker with the control characters of its text
// escaped, its colour sequences kept. The JSON writer escapes C0 controls itself, so only DEL and
// C1 controls can be in the text.
void appendEscapedColouredLine(std::string& out, std::string_view line) {
  if (line.find_first_of("\x7f\xc2") == std::string_view::npos) {
    out.append(line);
    return;
  }
  while (!line.empty()) {
    size_t sequence = line.find('\x1b');
    out += text::escapeControls(line.substr(0, sequence));
    if (sequence == std::string_view::npos) break;
    size_t end = line.find('m', sequence);
    end = end == std::string_view::npos ? line.size() : end + 1;
    out += line.substr(sequence, end - sequence);
    line.remove_prefix(end);
  }
}

// Where the report goes: a string, standard output or any sink, through the secret-value mask
// when there are secrets, then through the colourer when in colour, which sees the text exactly
// as it would be printed. The response body is written in pieces, so printing never needs a
// second copy of a large body.
class ReportSink {
 public:
  explicit ReportSink(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}
  ReportSink(std::function<void(std::string_view)> sink, const SecretValues& secrets, bool colour,
             bool escapeControls)
      : sink_(std::move(sink)), secrets_(&secrets), escape_(escapeControls) {
    if (escape_) {
      escapedSecrets_ = withEscapedSpellings(secrets);
      if (escapedSecrets_) secrets_ = &*escapedSecrets_;
    }
    if (colour) {
      colourer_.emplace(sink_);
      sink_ = [this](std::string_view s) { colourer_->write(s); };
    }
    if (!secrets.empty()) masking_.emplace(*secrets_, sink_);
  }
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;

  // Text from outside as the report shows it: on a terminal with its control characters escaped.
  std::string shown(std::string_view s) const {
    return escape_ ? text::escapeControls(s) : std::string(s);
  }
  void appendShown(std::string& out, std::string_view s,
                   text::ControlEscape mode = text::ControlEscape::All) const {
    if (escape_ && text::hasControls(s)) {
      out += text::escapeControls(s, mode);
    } else {
      out += s;
    }
  }
  void putShown(std::string_view s, text::ControlEscape mode) {
    if (escape_ && text::hasControls(s)) {
      put(text::escapeControls(s, mode));
    } else {
      put(s);
    }
  }
  void appendShownColoured(std::string& out, std::string_view line) const {
    if (escape_) {
      appendEscapedColouredLine(out, line);
    } else {
      out += line;
    }
  }

  void put(std::string_view s) {
    if (masking_) {
      masking_->write(s);
    } else {
      sink_(s);
    }
  }

  // Whether the next JSON body may come coloured from the masker: walking the 14 million tokens
  // of a large body a second time, to colour it, would cost more than the rest of the report.
  // Call at the end of a line, before the body's section. The colourer must stand where the
  // masker starts a body; it could be elsewhere only after a JSON body that the secret-value
  // mask had broken.
  bool takesColouredJSON() {
    if (!colourer_) return false;
    if (masking_) {
      if (!spellingsSurviveColour(*secrets_)) return false;
      // No spelling holds a line feed, so no occurrence runs on from the text written so far.
      masking_->flush();
    }
    return colourer_->jsonLineState() == TraceColourer::JSONLineState{};
  }
  bool masksSecrets() const { return masking_.has_value(); }
  bool escapesControls() const { return escape_; }
  // Where the first spelling of a secret that starts in text[from, limit) starts, or npos.
  // Where the mask would find one in the plain body, the coloured body holds it too (see
  // spellingsSurviveColour).
  size_t nextSecret(std::string_view text, size_t from, size_t limit) const {
    return masking_ ? secrets_->find(text, from, limit) : std::string_view::npos;
  }
  // Lines that carry their colour, past the secret-value mask and the colourer: the caller has
  // found no spelling in them, and none holds a line feed, so no occurrence runs from the text
  // before into them or on after them.
  void putColoured(std::string_view lines) {
    if (masking_) masking_->flush();
    colourer_->writeColoured(lines);
  }
  // One line of a JSON body the plain road: through the secret-value mask and the colourer, set
  // to state first unless it is already there. Returns the colourer's state after the line.
  TraceColourer::JSONLineState putPlainLine(std::string_view line,
                                            const TraceColourer::JSONLineState* state) {
    if (masking_) masking_->flush();  // the colourer must have had the text before
    if (state != nullptr) colourer_->resumeJSONLine(*state);
    std::string text;
    text.append("    ").append(line).append("\n");
    put(text);
    if (masking_) masking_->flush();
    return colourer_->jsonLineState();
  }
  // Announces the next body section: one JSON value or text.
  void nextBody(bool isJSON) {
    if (colourer_) colourer_->nextBody(isJSON);
  }
  void finish() {
    if (masking_) masking_->finish();
    if (colourer_) colourer_->finish();
  }

 private:
  std::function<void(std::string_view)> sink_;
  const SecretValues* secrets_ = nullptr;
  bool escape_ = false;
  std::optional<SecretValues> escapedSecrets_;
  std::optional<TraceColourer> colourer_;
  std::optional<SecretMaskingStream> masking_;
};

std::function<void(std::string_view)> appendTo(std::string& out) {
  return [&out](std::string_view s) { out.append(s); };
}

std::function<void(std::string_view)> toStandardOutput() {
  return [](std::string_view s) { console::out(s); };
}

void writeKeyValueSection(ReportSink& out, std::string_view label,
                          const std::optional<TextMap>& entries) {
  std::string text;
  text.append("  ").append(label).append(":\n");
  if (!entries || entries->empty()) {
    text.append("    (none)\n");
  } else {
    for (const auto& [name, value] : *entries) {
      text.append("    ");
      out.appendShown(text, name);
      text.append(": ");
      out.appendShown(text, value);
      text.append("\n");
    }
  }
  out.put(text);
}

constexpr size_t kChunk = size_t{64} * 1024;

// How writeColouredLines goes on from one window of lines to the next.
struct ColouredLines {
  bool plainRoad = false;
  // The state the unmasked text gives the colourer at the line that starts at knownAt.
  TraceColourer::JSONLineState known;
  size_t knownAt = 0;
  TraceColourer unmaskedColourer{[](std::string_view) {}};
};

// A window of whole lines of a JSON body that came coloured from the masker, each indented (its
// four spaces of the section included) and ended by a line feed. Runs of lines without secrets
// go on as they stand. A line that holds a spelling of a secret goes the plain road instead (the
// secret-value mask, then the colourer, picked up in the state the lines above would have left
// it in), and so do the lines after it until the colourer is back in the state that the
// unmasked text gives: a mask can cut an escape in two and so change where strings end. No
// spelling begins with a space, so none starts in the indentation.
void writeColouredLines(ReportSink& out, std::string_view body, ColouredLines& road) {
  // On a terminal, a line with DEL or a C1 control is written escaped, so goes on its own.
  const bool escapes = out.escapesControls() && body.find_first_of("\x7f\xc2") != body.npos;
  size_t secret = std::string_view::npos;
  size_t searchedTo = 0;  // up to a line end: spellings that start before it have been found
  size_t run = 0;         // where the lines not yet passed on start
  for (size_t at = 0; at < body.size();) {
    if (at >= searchedTo) {
      // The next lines are searched just before they are copied, while they are in the cache.
      searchedTo = std::min(body.find('\n', std::min(at + kChunk, body.size())), body.size());
      secret = out.nextSecret(body, at, searchedTo);
    }
    if (!road.plainRoad && !escapes) {
      // The lines before the next one that holds a spelling go on as they stand.
      if (secret >= searchedTo) {
        at = searchedTo + 1;
        continue;
      }
      const size_t lf = body.rfind('\n', secret);
      at = std::max(at, lf == std::string_view::npos ? 0 : lf + 1);
    }
    const size_t end = std::min(body.find('\n', at), body.size());
    // A spelling holds no line feed: one that starts in the line ends in it.
    const bool holdsSecret = secret < end;
    if (holdsSecret || road.plainRoad || escapes) {
      if (run < at) out.putColoured(body.substr(run, at - run));
      run = end + 1;
      std::string_view line = body.substr(at + 4, end - at - 4);
      if (holdsSecret || road.plainRoad) {
        if (road.knownAt < at) {
          road.known = jsonStateAtLine(body, road.knownAt, std::move(road.known), at);
        }
        std::string plain = colour::withoutSequences(line);
        TraceColourer::JSONLineState unmasked =
            road.unmaskedColourer.afterJSONLine(road.known, plain);
        road.plainRoad =
            out.putPlainLine(out.shown(plain), road.plainRoad ? nullptr : &road.known) != unmasked;
        road.known = std::move(unmasked);
        road.knownAt = end + 1;
        if (holdsSecret) secret = out.nextSecret(body, end, searchedTo);
      } else {
        std::string text = "    ";
        out.appendShownColoured(text, line);
        text.push_back('\n');
        out.putColoured(text);
      }
    }
    at = end + 1;
  }
  if (run < body.size()) out.putColoured(body.substr(run));
  // The next window starts with the line after this one's last. Without secrets no line takes
  // the plain road, and the state is never asked for.
  if (out.masksSecrets() && road.knownAt < body.size()) {
    road.known = jsonStateAtLine(body, road.knownAt, std::move(road.known), body.size());
  }
  road.knownAt = 0;
}

// What a body section holds: text as it is printed, or the unindented lines of a JSON body
// (plain, or coloured by the masker).
enum class BodyForm : unsigned char { Text, JSONLines, ColouredJSONLines };

// Where the lines of a JSON body stand: the depth of the next line, and with colour the road.
struct JSONLinesState {
  size_t depth = 0;
  ColouredLines road;
};

// Lines of a JSON body (all of them, or a piece that follows the last), indented a window at a
// time: indented, the lines may be far larger than the body, and each window is passed on before
// the next is made.
void writeJSONLines(ReportSink& out, std::string_view lines, BodyForm form, JSONLinesState& state) {
  JSONLineIndenter indenter(lines, state.depth);
  std::string text;
  while (!indenter.done()) {
    text.clear();
    if (form == BodyForm::JSONLines) {
      indenter.appendTo(text, "    ", kChunk);
      // The JSON writer escapes C0 controls itself; DEL and C1 controls can still be there.
      out.putShown(text, text::ControlEscape::Body);
    } else {
      indenter.appendTo(text, "    ", kChunk);
      writeColouredLines(out, text, state.road);
    }
  }
  state.depth = indenter.depth();
}

// A JSON body's section, masked and indented as it is written.
void writeJSONBodySection(ReportSink& out, std::string_view label, const JSONLinesMasker& body,
                          BodyForm form) {
  std::string text;
  text.append("  ").append(label).append(":\n");
  out.put(text);
  JSONLinesState state;
  body.write([&](std::string_view lines) { writeJSONLines(out, lines, form, state); });
}

void writeBodySection(ReportSink& out, std::string_view label, std::string_view body,
                      BodyForm form = BodyForm::Text) {
  std::string text;
  text.append("  ").append(label).append(":\n");
  if (text::trim(body).empty()) {
    text.append("    (empty)\n");
    out.put(text);
    return;
  }
  if (form != BodyForm::Text) {
    out.put(text);
    JSONLinesState state;
    writeJSONLines(out, body, form, state);
    return;
  }
  while (true) {
    size_t lf = body.find('\n');
    // The line with its line feed, so that the CR of a CR LF stays as it is.
    text.append("    ");
    out.appendShown(text, body.substr(0, lf == std::string_view::npos ? lf : lf + 1),
                    text::ControlEscape::Body);
    if (lf == std::string_view::npos) text.push_back('\n');
    if (text.size() >= kChunk) {
      out.put(text);
      text.clear();
    }
    if (lf == std::string_view::npos) break;
    body.remove_prefix(lf + 1);
  }
  out.put(text);
}

void writeReport(ReportSink& out, const exchange::RunResult& result) {
  TraceRequest request = buildRequestLines(result.request);
  const api::RunResponse& response = result.response;
  out.nextBody(request.BodyIsJSON);
  out.put("Request:\n");
  out.put("  URL: " + out.shown(request.URL) + "\n");
  out.put("  Method: " + out.shown(request.Method) + "\n");
  writeKeyValueSection(out, "Headers", request.Headers);
  writeBodySection(out, "Body", request.Body,
                   request.BodyIsJSON ? BodyForm::JSONLines : BodyForm::Text);

  out.put("Response:\n");
  out.put("  Status: " + std::to_string(response.Status) + " " + out.shown(response.StatusText) +
          "\n");
  if (response.DurationMs > 0) {
    out.put("  Time: " + std::to_string(response.DurationMs) + "ms\n");
  }
  std::optional<TextMap> headers = normalizeResponseHeaders(response.Headers);
  writeKeyValueSection(out, "Headers", headers);
  std::optional<TextMap> cookies = extractCookies(headers);
  if (cookies && !cookies->empty()) writeKeyValueSection(out, "Cookies", cookies);
  const bool colourJSON = out.takesColouredJSON();
  // A JSON body is masked as it is written, so that its masked form is never held whole.
  if (std::string_view trimmed = text::trim(response.Body); !trimmed.empty()) {
    JSONLinesMasker json(trimmed, colourJSON);
    if (json.isJSON()) {
      out.nextBody(true);
      writeJSONBodySection(out, "Body", json,
                           colourJSON ? BodyForm::ColouredJSONLines : BodyForm::JSONLines);
      out.finish();
      return;
    }
  }
  bool bodyIsJSON = false;
  std::string body = maskBodyLines(response.Body, bodyIsJSON, colourJSON);
  out.nextBody(bodyIsJSON);
  writeBodySection(out, "Body", body,
                   !bodyIsJSON  ? BodyForm::Text
                   : colourJSON ? BodyForm::ColouredJSONLines
                                : BodyForm::JSONLines);
  out.finish();
}

}  // namespace

void appendKeyValueSection(std::string& out, std::string_view label,
                           const std::optional<TextMap>& entries) {
  ReportSink o(appendTo(out));
  writeKeyValueSection(o, label, entries);
}

void appendBodySection(std::string& out, std::string_view label, std::string_view body) {
  ReportSink o(appendTo(out));
  writeBodySection(o, label, body);
}

void writeRunTrace(const std::function<void(std::string_view)>& sink,
                   const exchange::RunResult& result, const SecretValues& secrets, bool colour,
                   bool escapeControls) {
  ReportSink o(sink, secrets, colour, escapeControls);
  writeReport(o, result);
}

std::string formatRunTrace(const exchange::RunResult& result, const SecretValues& secrets) {
  std::string text;
  writeRunTrace(appendTo(text), result, secrets);
  return text;
}

std::string formatRunTrace(const exchange::RunResult& result) {
  return formatRunTrace(result, SecretValues());
}

void printRunTrace(const exchange::RunResult& result, const SecretValues& secrets) {
  writeRunTrace(toStandardOutput(), result, secrets, console::colourOut(),
                console::outIsTerminal());
}

void printRunTrace(const exchange::RunResult& result) {
  printRunTrace(result, SecretValues());
}

void printKeyValueSection(std::string_view label, const std::optional<TextMap>& entries) {
  ReportSink o(toStandardOutput());
  writeKeyValueSection(o, label, entries);
}

void printBodySection(std::string_view label, std::string_view body) {
  ReportSink o(toStandardOutput());
  writeBodySection(o, label, body);
}

}  // namespace kelvast::report
