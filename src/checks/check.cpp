/*
 * Turns a one-line expression into a Check, then judges that Check against a finished run.
 * CheckParser reads the text left to right and rejects malformed values, paths and regular
 * expressions before evaluate sees them. evaluate asks query for the Subject, the value found in
 * the response with count already applied, and hands it to judge, which compares it under the
 * predicate. The answer keeps three states until the last step, because negation may swap pass and
 * fail but not a type mismatch. loadCheckFile feeds lines to the same parser, while failCheck and
 * parseExpectStatus build their Checks directly.
 */
#include "checks/check.h"

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "checks/string_escapes.h"
#include "json/reader.h"
#include "json/writer.h"
#include "os/files.h"
#include "text/control_chars.h"
#include "text/unicode.h"

namespace kelvast::checks {

namespace {

// An --assert-file is a short list written by hand; anything larger is not one.
constexpr size_t kMaxCheckFileBytes = 1 << 20;

// One predicate as it is spelled in an expression. takesValue decides whether parse goes on to
// read a literal after it.
struct Word {
  std::string_view name;
  Predicate predicate;
  bool takesValue;
};

// Looked up by the whole word, so "<" cannot shadow "<=" and the order of rows does not matter.
// StatusBelow400 and StatusIn have no row, which keeps them out of reach of a written expression.
constexpr Word kPredicates[] = {
    {"==", Predicate::Equal, true},
    {"!=", Predicate::NotEqual, true},
    {"<", Predicate::Less, true},
    {"<=", Predicate::LessOrEqual, true},
    {">", Predicate::Greater, true},
    {">=", Predicate::GreaterOrEqual, true},
    {"contains", Predicate::Contains, true},
    {"startsWith", Predicate::StartsWith, true},
    {"endsWith", Predicate::EndsWith, true},
    {"matches", Predicate::Matches, true},
    {"exists", Predicate::Exists, false},
    {"isEmpty", Predicate::IsEmpty, false},
};

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// A cursor for a single parse: i_ only moves forward, and each helper leaves it on the first byte
// it did not consume. The parser holds a view, so the text must outlive it; the Check it returns
// owns copies.
class CheckParser {
 public:
  explicit CheckParser(std::string_view expression) : s_(expression) {}

  // Reads query, optional count, optional not, predicate and value, in that order. `jsonpath
  // "$.items" count >= 3` gives query JsonPath with the path $.items, count set, GreaterOrEqual
  // and the number 3. Throughout, `at` holds the start of the token being examined, so an error
  // points there and not at where reading stopped.
  Result<Check> parse() {
    Check check;
    check.expression = std::string(s_);
    size_t at = skipBlanks();
    // A word also ends at a double quote, so `header"X-Id"` reads the same as `header "X-Id"`.
    std::string_view query = word();
    if (query.empty()) return error("expected a query", at);
    if (query == "status") {
      check.query = Query::Status;
    } else if (query == "header") {
      check.query = Query::Header;
      at = skipBlanks();
      auto name = quoted("a quoted header name after header");
      if (!name) return failWith(name.error());
      if (name->empty()) return error("empty header name", at);
      check.headerName = std::move(*name);
    } else if (query == "body") {
      check.query = Query::Body;
    } else if (query == "jsonpath") {
      check.query = Query::JsonPath;
      at = skipBlanks();
      auto text = quoted("a quoted path after jsonpath");
      if (!text) return failWith(text.error());
      // The path parser sees the text after escapes are resolved and counts characters in that.
      // The position added here is the opening quote within the whole expression, so the message
      // carries both.
      auto path = parsePath(*text);
      if (!path) return error("invalid path: " + path.error().message, at);
      check.path = std::move(*path);
    } else if (query == "duration") {
      check.query = Query::Duration;
    } else if (query == "bytes") {
      check.query = Query::Bytes;
    } else {
      return error("unknown query \"" + std::string(query) +
                       "\" (expected status, header, body, jsonpath, duration or bytes)",
                   at);
    }

    at = skipBlanks();
    std::string_view next = word();
    // count must come before not. In `not count == 2` the word count is looked up as a predicate
    // and refused as unknown.
    if (next == "count") {
      check.count = true;
      at = skipBlanks();
      next = word();
    }
    if (next == "not") {
      check.negated = true;
      at = skipBlanks();
      next = word();
    }
    if (next.empty()) return error("expected a predicate", at);
    const Word* predicate = std::ranges::find(kPredicates, next, &Word::name);
    if (predicate == std::end(kPredicates)) {
      return error("unknown predicate \"" + std::string(next) + "\"", at);
    }
    check.predicate = predicate->predicate;

    at = skipBlanks();
    if (predicate->takesValue) {
      // literal reads the current byte without a bounds check, so the end of the text has to be
      // ruled out first.
      if (i_ == s_.size()) return error(std::string(next) + " needs a value", at);
      auto value = literal();
      if (!value) return failWith(value.error());
      check.value = std::move(*value);
      auto kind = check.value.kind();
      bool isString = kind == json::Value::Kind::String;
      // Wrong value types are refused here, while the expression can still be pointed at. Equality
      // and contains accept a literal of whatever type, since null and booleans can be compared
      // for equality too.
      switch (check.predicate) {
        case Predicate::Less:
        case Predicate::LessOrEqual:
        case Predicate::Greater:
        case Predicate::GreaterOrEqual:
          if (!isString && kind != json::Value::Kind::Number)
            return error(std::string(next) + " compares with a number or a string", at);
          break;
        case Predicate::StartsWith:
        case Predicate::EndsWith:
        case Predicate::Matches:
          if (!isString) return error(std::string(next) + " needs a quoted string", at);
          break;
        default:
          break;
      }
      // judge dereferences the pattern for Matches without a check, so a Check with that predicate
      // must have been given one here. RE2's own logging is switched off because the error is
      // returned to the caller instead.
      if (check.predicate == Predicate::Matches) {
        RE2::Options options;
        options.set_log_errors(false);
        auto re = std::make_shared<const RE2>(check.value.asString(), options);
        if (!re->ok()) {
          return error("invalid regular expression: " + re->error(), at);
        }
        check.pattern = std::move(re);
      }
      at = skipBlanks();
    }
    // Both branches arrive with blanks skipped, so whatever remains is surplus, such as the 5 in
    // `status exists 5`.
    if (i_ != s_.size()) {
      return error("unexpected \"" + std::string(s_.substr(i_)) + "\" after the predicate", at);
    }
    return check;
  }

 private:
  // Returns the new position so that callers can keep it for an error message.
  size_t skipBlanks() {
    while (i_ < s_.size() && isBlank(s_[i_]))
      ++i_;
    return i_;
  }

  // Yields an empty view at the end of the text or directly before a quote, which is why `status
  // "200"` is reported as lacking a predicate.
  std::string_view word() {
    size_t begin = i_;
    while (i_ < s_.size() && !isBlank(s_[i_]) && s_[i_] != '"')
      ++i_;
    return s_.substr(begin, i_ - begin);
  }

  // Converts the byte offset into a character position counted from 1. In `body == "é" x` the
  // stray x is at byte offset 13, but only 12 characters precede it, so the message says character
  // 13 and not 14.
  std::unexpected<Error> error(std::string_view what, size_t at) const {
    size_t chars = 0;
    for (size_t j = 0; j < at && j < s_.size(); j += text::decodeRune(s_, j).width)
      ++chars;
    return fail(ErrorKind::Usage, "invalid check \"" + text::escapeControls(s_) +
                                      "\": " + std::string(what) + " at character " +
                                      std::to_string(chars + 1));
  }

  // Expects the cursor on the opening quote and leaves it just past the closing one, returning the
  // text with escapes resolved. Other bytes are copied singly; that keeps UTF-8 intact, because
  // the bytes of a quote or backslash never occur inside a multi-byte sequence.
  Result<std::string> quoted(std::string_view expected) {
    size_t open = i_;
    if (i_ == s_.size() || s_[i_] != '"') return error("expected " + std::string(expected), i_);
    ++i_;
    std::string out;
    while (true) {
      if (i_ == s_.size()) return error("unterminated string", open);
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      size_t escape = i_++;
      // A backslash at the very end yields NUL here instead of a read past the text.
      char e = i_ < s_.size() ? s_[i_++] : '\0';
      if (std::optional<char> plain = escapedCharacter(e)) {
        out += *plain;
        continue;
      }
      switch (e) {
        case '"':
          out += '"';
          break;
        case 'u': {
          // \u{1F600}
          size_t close = s_.find('}', i_);
          char32_t cp = 0;
          bool ok = i_ < s_.size() && s_[i_] == '{' && close != std::string_view::npos &&
                    close > i_ + 1 && close - i_ - 1 <= 6;
          for (size_t k = i_ + 1; ok && k < close; ++k) {
            int d = hexDigitValue(s_[k]);
            if (d < 0) ok = false;
            cp = cp * 16 + static_cast<char32_t>(d < 0 ? 0 : d);
          }
          if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return error("expected a code point as \\u{hex digits}", escape);
          }
          text::appendRune(out, cp);
          i_ = close + 1;
          break;
        }
        default:
          return error(
              "unknown escape (a string knows \\\", \\\\, \\b, \\f, \\n, \\r, \\t and \\u{hex})",
              escape);
      }
    }
  }

  // Needs a cursor that is on a byte, not at the end. A bare word has to be a JSON literal; text
  // must be quoted.
  Result<json::Value> literal() {
    size_t at = i_;
    if (s_[i_] == '"') {
      auto s = quoted("a quoted string");
      if (!s) return failWith(s.error());
      return json::Value(std::move(*s));
    }
    std::string_view w = word();
    if (w == "true") return json::Value(true);
    if (w == "false") return json::Value(false);
    if (w == "null") return json::Value(nullptr);
    // A number as JSON writes one, which also rules out hex, inf and nan.
    json::Reader reader(w);
    auto number = reader.readNumber();
    // The number must span the whole word, so a valid beginning followed by other characters, as
    // in 12ms, is refused.
    if (!w.empty() && number && number->size() == w.size()) {
      if (auto d = json::numberValue(*number)) return json::Value(*d);
      return error("number out of range", at);
    }
    if (w.empty()) return error("expected a value", at);
    return error(
        "expected a number, a quoted string, true, false or null, not \"" + std::string(w) + "\"",
        at);
  }

  // Positions are byte offsets into this view; only error turns them into characters.
  std::string_view s_;
  size_t i_ = 0;
};

// What a query found.
struct Subject {
  // Separate from the value, so that a JSON null at a path counts as found and satisfies exists.
  bool found = false;
  // Bytes: the body compared byte for byte and counted in bytes, not characters.
  bool bytes = false;
  // A header that came more than once: every value is tried.
  bool several = false;
  // Meaningful only when found is set. With several set it is an array of header strings.
  json::Value value;
};

// Mismatch says that the predicate cannot be answered for a value of this type, as with startsWith
// on a number.
enum class Outcome { Pass, Fail, Mismatch };

Outcome of(bool b) {
  return b ? Outcome::Pass : Outcome::Fail;
}

bool equalValues(const json::Value& a, const json::Value& b) {
  return a == b;
}

// Counts code points, not bytes: "é" takes two bytes and counts as one.
size_t characters(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += text::decodeRune(s, i).width)
    ++n;
  return n;
}

// Header names are compared without regard to ASCII case and independently of the locale; bytes
// outside A to Z must match exactly.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Values that are not strings become their JSON text, so a header is always judged as a string. An
// expression therefore has to quote the number it compares with.
std::string headerText(const json::Value& v) {
  if (v.kind() == json::Value::Kind::String) return v.asString();
  return json::writeCompact(v);
}

// Gathers the values of each entry whose name matches, including entries that differ only in case,
// and flattens arrays into the same list. A null entry adds nothing. With no values the subject
// stays not found even under count, so a header count is at least 1.
Subject headerSubject(const Check& check, const api::RunResponse& response) {
  Subject subject;
  if (!response.Headers) return subject;
  json::Value::Array values;
  for (const auto& [name, value] : *response.Headers) {
    if (!asciiEqualFold(name, check.headerName)) continue;
    if (value.kind() == json::Value::Kind::Array) {
      for (const auto& one : value.asArray())
        values.emplace_back(headerText(one));
    } else if (!value.isNull()) {
      values.emplace_back(headerText(value));
    }
  }
  if (values.empty()) return subject;
  subject.found = true;
  if (check.count) {
    subject.value = json::Value(static_cast<double>(values.size()));
  } else if (values.size() == 1) {
    // A lone value is stored as a plain string, so it is judged directly and shown without array
    // brackets.
    subject.value = std::move(values[0]);
  } else {
    subject.several = true;
    subject.value = std::move(values);
  }
  return subject;
}

// A body that does not parse as JSON is treated like a path that selects nothing.
Subject jsonPathSubject(const Check& check, const api::RunResponse& response) {
  Subject subject;
  auto root = json::parse(response.Body);
  if (!root) return subject;
  // These pointers lead into root, which dies with this function, so the selected values are
  // copied into the subject.
  std::vector<const json::Value*> nodes = select(check.path, *root);
  // Such a path yields at most one node. Its count is left to query, which measures the length of
  // that node: `$.items` counts the array's elements.
  if (check.path.singular()) {
    if (nodes.empty()) return subject;
    subject.found = true;
    subject.value = *nodes[0];
    return subject;
  }
  // Here count means the number of nodes selected, and zero is a proper answer: `$.items[*]` on an
  // empty array gives 0, found. Without count, an empty selection is not found.
  if (check.count) {
    subject.found = true;
    subject.value = json::Value(static_cast<double>(nodes.size()));
    return subject;
  }
  if (nodes.empty()) return subject;
  json::Value::Array list;
  list.reserve(nodes.size());
  for (const json::Value* node : nodes)
    list.push_back(*node);
  subject.found = true;
  subject.value = std::move(list);
  return subject;
}

// The query's value, count applied; count of something without a length is a mismatch.
std::optional<Subject> query(const Check& check, const exchange::RunResult& result,
                             bool& countMismatch) {
  const api::RunResponse& response = result.response;
  Subject subject;
  switch (check.query) {
    case Query::Status:
      subject.found = true;
      subject.value = json::Value(static_cast<double>(response.Status));
      break;
    case Query::Duration:
      subject.found = true;
      subject.value = json::Value(static_cast<double>(response.DurationMs));
      break;
    case Query::Body:
      subject.found = true;
      subject.value = json::Value(response.Body);
      break;
    case Query::Bytes:
      subject.found = true;
      subject.bytes = true;
      subject.value = json::Value(response.Body);
      break;
    case Query::Header:
      return headerSubject(check, response);
    case Query::JsonPath:
      subject = jsonPathSubject(check, response);
      // The count is already applied for these paths, as it is for headers. Falling through would
      // try to take the length of a number and report a mismatch.
      if (!check.path.singular()) return subject;
      break;
  }
  if (!check.count || !subject.found) return subject;
  const json::Value& v = subject.value;
  double n = 0;
  switch (v.kind()) {
    case json::Value::Kind::Array:
      n = static_cast<double>(v.asArray().size());
      break;
    case json::Value::Kind::String:
      // This is where body and bytes part ways: a body of "é" has a body count of 1 and a bytes
      // count of 2.
      n = static_cast<double>(subject.bytes ? v.asString().size() : characters(v.asString()));
      break;
    default:
      // The uncounted value stays in the subject, so the verdict can show what had no length.
      countMismatch = true;
      return subject;
  }
  subject.bytes = false;
  subject.value = json::Value(n);
  return subject;
}

// Compares one found value with the expected one and knows nothing of not, which evaluate applies
// afterwards.
Outcome judge(const Check& check, const json::Value& actual) {
  using Kind = json::Value::Kind;
  const json::Value& expected = check.value;
  bool strings = actual.kind() == Kind::String && expected.kind() == Kind::String;
  bool numbers = actual.kind() == Kind::Number && expected.kind() == Kind::Number;
  // Orders two numbers or two strings and refuses mixed pairs. Strings compare byte by byte, so
  // "10" is less than "9".
  auto order = [&](auto compare) -> Outcome {
    if (numbers) return of(compare(actual.asNumber(), expected.asNumber()));
    if (strings) return of(compare(actual.asString(), expected.asString()));
    return Outcome::Mismatch;
  };
  switch (check.predicate) {
    // Equality never gives Mismatch, so unlike the ordering predicates it always has an answer
    // that not can turn round.
    case Predicate::Equal:
      return of(equalValues(actual, expected));
    case Predicate::NotEqual:
      return of(!equalValues(actual, expected));
    case Predicate::Less:
      return order([](const auto& a, const auto& b) { return a < b; });
    case Predicate::LessOrEqual:
      return order([](const auto& a, const auto& b) { return a <= b; });
    case Predicate::Greater:
      return order([](const auto& a, const auto& b) { return a > b; });
    case Predicate::GreaterOrEqual:
      return order([](const auto& a, const auto& b) { return a >= b; });
    // Means substring for two strings and an equal element for an array. The empty string is
    // contained in each string, while a string searched for a number is a mismatch.
    case Predicate::Contains:
      if (strings) return of(actual.asString().find(expected.asString()) != std::string::npos);
      if (actual.kind() == Kind::Array) {
        return of(std::ranges::any_of(
            actual.asArray(), [&](const json::Value& v) { return equalValues(v, expected); }));
      }
      return Outcome::Mismatch;
    case Predicate::StartsWith:
      return strings ? of(actual.asString().starts_with(expected.asString())) : Outcome::Mismatch;
    case Predicate::EndsWith:
      return strings ? of(actual.asString().ends_with(expected.asString())) : Outcome::Mismatch;
    case Predicate::Matches:
      if (actual.kind() != Kind::String) return Outcome::Mismatch;
      // PartialMatch looks for the pattern anywhere in the text; an expression needs ^ and $ to
      // cover the whole of it.
      return of(RE2::PartialMatch(actual.asString(), *check.pattern));
    // evaluate returns early when nothing was found, so reaching this point already proves
    // existence.
    case Predicate::Exists:
      return Outcome::Pass;
    // Numbers, booleans and null have no notion of empty, so both `isEmpty` and `not isEmpty` fail
    // on them.
    case Predicate::IsEmpty:
      switch (actual.kind()) {
        case Kind::String:
          return of(actual.asString().empty());
        case Kind::Array:
          return of(actual.asArray().empty());
        case Kind::Object:
          return of(actual.asObject().empty());
        default:
          return Outcome::Mismatch;
      }
    case Predicate::StatusBelow400:
      return of(actual.kind() == Kind::Number && actual.asNumber() < 400);
    case Predicate::StatusIn:
      if (actual.kind() != Kind::Number) return Outcome::Mismatch;
      // Both ends of a range belong to it. A single code is stored as a range with equal ends.
      return of(std::ranges::any_of(check.statuses, [&](const StatusRange& r) {
        return actual.asNumber() >= static_cast<double>(r.low) &&
               actual.asNumber() <= static_cast<double>(r.high);
      }));
  }
  return Outcome::Mismatch;
}

// Writes a quoted string that stays readable for arbitrary bytes. A byte that is not valid UTF-8
// appears as two hex digits, so 0xC3 becomes \xc3; a valid character goes to escapeControls whole,
// so its bytes are not split.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    text::Rune r = text::decodeRune(s, i);
    if (!r.valid) {
      constexpr char kHex[] = "0123456789abcdef";
      auto byte = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else if (s[i] == '"' || s[i] == '\\') {
      out += '\\';
      out += s[i];
    } else {
      out += text::escapeControls(s.substr(i, r.width));
    }
    i += r.width;
  }
  out += '"';
}

// Appends the value as compact JSON-like text, recursing into arrays and objects. Strings and
// object keys both take the appendQuoted route, so invalid bytes show up in the same form in
// either place.
void appendActual(std::string& out, const json::Value& v) {
  using Kind = json::Value::Kind;
  switch (v.kind()) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case Kind::Number:
      json::appendNumber(out, v.asNumber());
      return;
    case Kind::String:
      appendQuoted(out, v.asString());
      return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.asArray()) {
        if (!first) out += ',';
        first = false;
        appendActual(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.asObject()) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, key);
        out += ':';
        appendActual(out, e);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// Trimming comes first, so positions in errors count from the first character that is left.
Result<Check> parseCheck(std::string_view expression) {
  return CheckParser(text::trim(expression)).parse();
}

// Looks at the query alone, so `status exists` counts as much as `status == 200`.
bool CheckSection::judgesStatus() const {
  return std::ranges::any_of(checks, [](const Check& c) { return c.query == Query::Status; });
}

// Stops at the first bad line and returns no partial result. Lines are views into the content read
// here, which is fine because the stored paths and checks are copies.
Result<CheckFile> loadCheckFile(const std::string& path) {
  auto content = os::readFile(path, nullptr, kMaxCheckFileBytes, os::FileKind::Regular);
  if (!content) return failWith(content.error());
  CheckFile file;
  std::string_view rest = *content;
  // A UTF-8 byte order mark would otherwise stick to the first line and make its query unknown.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  // The number advances in the loop header, so skipped lines are counted too and the reported
  // number matches an editor's.
  for (size_t number = 1; !rest.empty(); ++number) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline. Its case is separate because npos + 1 wraps to 0, which
    // would start the same text over without end.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (trimmed.starts_with('[')) {
      // No check starts with a bracket, so the line can only be a section's.
      std::string_view inside = trimmed.substr(1);
      // An empty remainder fails ends_with first, so the size is never decremented from zero. `[]`
      // and `[ ]` leave nothing between the brackets and are refused.
      if (!inside.ends_with(']') || text::trim(inside.substr(0, inside.size() - 1)).empty()) {
        return fail(ErrorKind::Usage, where + "a section line is [<collection/folder/request>]");
      }
      // From here on new checks go to this section. A path that appears twice gets two sections;
      // they are not merged.
      file.sections.push_back(
          {.path = std::string(text::trim(inside.substr(0, inside.size() - 1))), .checks = {}});
      continue;
    }
    auto check = parseCheck(trimmed);
    if (!check) return fail(ErrorKind::Usage, where + check.error().message);
    (file.sections.empty() ? file.common : file.sections.back().checks)
        .push_back(std::move(*check));
  }
  return file;
}

// The expression serves only as the text to display. The limit lives in judge's StatusBelow400
// case, so the value stays null.
Check failCheck() {
  Check check;
  check.expression = "status < 400";
  check.query = Query::Status;
  check.predicate = Predicate::StatusBelow400;
  return check;
}

// Turns each item into an inclusive range: "200, 3xx" becomes 200 to 200 and 300 to 399, with the
// expression "status in 200,3xx".
Result<Check> parseExpectStatus(std::string_view list) {
  Check check;
  check.query = Query::Status;
  check.predicate = Predicate::StatusIn;
  std::string_view rest = list;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = text::trim(rest.substr(0, comma));
    // Tests the length and the first digit. The length comes first so that the indexing below
    // stays in bounds; it also refuses the empty item left by a doubled or trailing comma.
    bool digits = item.size() == 3 && item[0] >= '1' && item[0] <= '5';
    // Only lower-case letters name a class; 4XX is refused.
    bool isClass = digits && item.substr(1) == "xx";
    bool isCode =
        digits && std::ranges::all_of(item.substr(1), [](char c) { return c >= '0' && c <= '9'; });
    if (!isClass && !isCode) {
      return fail(ErrorKind::Usage,
                  "invalid --expect-status \"" + text::escapeControls(list) + "\": \"" +
                      text::escapeControls(item) +
                      "\" is not a status code from 100 to 599 or a class such as 4xx");
    }
    int64_t hundreds = int64_t{item[0] - '0'} * 100;
    if (isClass) {
      check.statuses.push_back({hundreds, hundreds + 99});
    } else {
      int64_t code = hundreds + int64_t{item[1] - '0'} * 10 + (item[2] - '0');
      check.statuses.push_back({code, code});
    }
    if (!check.expression.empty()) check.expression += ',';
    check.expression += item;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  check.expression = "status in " + check.expression;
  return check;
}

// Each early return leaves passed false. The found value is recorded before judging, so a verdict
// carries it whether the check passes or fails.
Verdict evaluate(const Check& check, const exchange::RunResult& result) {
  Verdict verdict;
  verdict.expression = check.expression;
  bool countMismatch = false;
  // query returns a filled optional on each of its paths, so it can be dereferenced directly.
  Subject subject = *query(check, result, countMismatch);
  if (!subject.found) {
    // Nothing is there: only "not exists" can hold.
    verdict.passed = check.predicate == Predicate::Exists && check.negated;
    return verdict;
  }
  std::string actual;
  appendActual(actual, subject.value);
  verdict.actual = std::move(actual);
  if (countMismatch) return verdict;

  Outcome outcome;
  // exists asks about the header as a whole, so it skips the loop over single values.
  if (subject.several && check.predicate != Predicate::Exists) {
    // A header sent several times passes when one of its values does.
    outcome = Outcome::Mismatch;
    for (const auto& one : subject.value.asArray()) {
      Outcome o = judge(check, one);
      if (o == Outcome::Pass) {
        outcome = o;
        break;
      }
      // A real answer from one value outweighs a mismatch from another. Since not is applied after
      // the loop, with values "a" and "b" the check `not == "a"` fails because one matches, while
      // `!= "a"` passes thanks to "b".
      if (o == Outcome::Fail) outcome = o;
    }
  } else {
    outcome = judge(check, subject.value);
  }
  // A value of the wrong type fails whatever "not" says: the check asked something that has no
  // answer.
  if (outcome == Outcome::Mismatch) return verdict;
  // Without not, a pass must be Pass; with it, a pass must be Fail.
  verdict.passed = (outcome == Outcome::Pass) != check.negated;
  return verdict;
}

}  // namespace kelvast::checks
