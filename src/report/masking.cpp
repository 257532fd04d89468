/*
 * Replaces the values of sensitively named headers, parameters, form fields and body members with
 * a fixed mask, going by the name and not by what the value looks like. A body takes one of two
 * roads: a single JSON value is masked line by line by maskJSONLines, while other text goes
 * through maskTextMembers and then a search for name=value pairs. Header values from a response
 * are turned into text as they are masked, and the cookie headers are picked from such a map
 * afterwards. The functions share no state beyond the compiled patterns.
 */
#include "report/masking.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "json/reader.h"
#include "json/writer.h"
#include "os/memory.h"
#include "report/header_masking.h"
#include "report/masked_json.h"
#include "report/masked_text.h"
#include "report/patterns.h"
#include "report/url.h"
#include "text/unicode.h"

namespace kelvast::report {
namespace {

// A partial match is enough, so a name counts as soon as it contains one of the words: "compass"
// matches through "pass".
bool matches(const RE2& re, std::string_view s) {
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

// Goes by member names alone: a string under a harmless name, or directly in an array, stays as it
// is whatever it holds. A sensitive member is replaced whole and not descended into, so
// {"token":{"a":1}} becomes {"token":"***"}.
void maskInPlace(json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Object:
      for (auto& [name, member] : value.asObject()) {
        if (isSensitiveKey(name)) {
          member = json::Value(std::string(kMask));
        } else {
          maskInPlace(member);
        }
      }
      break;
    case json::Value::Kind::Array:
      for (json::Value& element : value.asArray())
        maskInPlace(element);
      break;
    default:
      break;
  }
}

// Invalid UTF-8 must not end a secret early: each such byte counts as one character that is
// neither '&' nor white space. The pattern engine stops at those bytes, so the search runs over a
// copy in which each of them is replaced by a byte of the same standing.
std::string searchableCopy(std::string_view body) {
  std::string copy(body);
  for (size_t i = 0; i < body.size();) {
    if (static_cast<unsigned char>(body[i]) < 0x80) {
      ++i;
      continue;
    }
    text::Rune r = text::decodeRune(body, i);
    // One byte replaces one byte, so the copy keeps the length of body and an offset found in it
    // is valid in body too.
    if (!r.valid) copy[i] = '\x01';
    i += r.width;
  }
  return copy;
}

// The search runs over subject but the output is cut from body at the same offsets, so invalid
// bytes outside the masked values are shown as they came. With "a=1&token=xy z" the match starts
// at 4 and is 8 bytes long; "a=1&", "token", "=" and the mask are written, and pos moves to 12,
// where " z" follows.
std::string maskTextBody(std::string_view text) {
  // Members and form fields first: masking name=value pairs could end a string early and so
  // shift where the later members appear to start.
  std::optional<std::string> members = maskTextMembers(text);
  std::string_view body = members ? std::string_view(*members) : text;
  std::string copy;
  std::string_view subject = body;
  if (!text::isValidUTF8(body)) {
    copy = searchableCopy(body);
    subject = copy;
  }
  const RE2& re = sensitiveBodyRegex();
  re2::StringPiece whole(subject.data(), subject.size());
  re2::StringPiece match;
  std::string out;
  size_t pos = 0;
  // Only the whole match is asked for, which the engine finds without tracking groups: the word
  // is the part before the first '=', since no word contains one.
  while (re.Match(whole, pos, subject.size(), RE2::UNANCHORED, &match, 1)) {
    size_t start = static_cast<size_t>(match.data() - subject.data());
    size_t wordLength = std::string_view(match.data(), match.size()).find('=');
    // True only for the first match, since each match writes at least its word. The spare eighth
    // is there because a mask can be longer than its value: "pass=x" grows from 6 bytes to 8.
    if (out.empty()) {
      out.reserve(body.size() + body.size() / 8);
      os::adviseLargeWrite(out.data(), out.capacity());
    }
    out.append(body.substr(pos, start - pos));
    out.append(body.substr(start, wordLength));
    out.push_back('=');
    out.append(kMask);
    pos = start + match.size();
  }
  // A match is never empty, so pos is still 0 only when none was found.
  if (pos == 0) return members ? std::move(*members) : std::string(text);
  out.append(body.substr(pos));
  return out;
}

// A lenient percent-decoding of a parameter name: a broken escape stays as written.
std::string decodePairName(std::string_view s) {
  // The value of a hex digit, or -1 for any other character, which makes the caller keep the '%'
  // as text. "api%5Fkey" gives 5 * 16 + 15 = 95, the underscore, and so is recognised as
  // "api_key".
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The shortest scientific form is written first to learn the exponent, which then picks the
// notation: 100000 has exponent 5 and is written out in full, 1000000 has 6 and stays "1e+06";
// likewise 0.0001 is written out and 0.00001 becomes "1e-05".
void appendNumberText(std::string& out, double d) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
  size_t e = s.find('e');
  // atoi accepts the plus sign of "+06", which from_chars would reject; the temporary string
  // supplies the terminating null it needs.
  int exponent = e == std::string_view::npos ? 0 : std::atoi(std::string(s.substr(e + 1)).c_str());
  if (exponent < -4 || exponent > 5) {
    out.append(s);
    return;
  }
  // Overwrites the buffer that s points into, so s must not be used from here on.
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, static_cast<size_t>(fixed.ptr - buf));
}

void appendValueText(std::string& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      out.append("<nil>");
      break;
    case json::Value::Kind::Bool:
      out.append(value.asBool() ? "true" : "false");
      break;
    case json::Value::Kind::Number:
      appendNumberText(out, value.asNumber());
      break;
    case json::Value::Kind::String:
      out.append(value.asString());
      break;
    case json::Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const json::Value& element : value.asArray()) {
        if (!first) out.push_back(' ');
        first = false;
        appendValueText(out, element);
      }
      out.push_back(']');
      break;
    }
    case json::Value::Kind::Object: {
      out.append("map[");
      bool first = true;
      for (const auto& [name, member] : value.asObject()) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(name);
        out.push_back(':');
        appendValueText(out, member);
      }
      out.push_back(']');
      break;
    }
  }
}

}  // namespace

bool isSensitiveKey(std::string_view name) {
  return matches(sensitiveKeyRegex(), name);
}

// Narrower than isSensitiveKey: "authorization" and "cookie" are sensitive as header or member
// names but not as query parameters.
bool isSensitiveQueryKey(std::string_view name) {
  return matches(sensitiveQueryRegex(), name);
}

std::string maskHeaderValue(std::string_view name, std::string_view value) {
  return std::string(isSensitiveKey(name) ? kMask : value);
}

std::string maskURL(std::string_view url) {
  auto parsed = parseURLReference(url);
  if (!parsed) return std::string(url);
  QueryParams params = parseQuery(parsed->rawQuery);
  for (auto& [name, values] : params) {
    // Repeated values collapse into one mask, so token=a&token=b does not show how many there
    // were.
    if (isSensitiveQueryKey(name)) values.assign(1, std::string(kMask));
  }
  parsed->rawQuery = encodeQuery(params);
  // A password written into the address is a credential like any other.
  if (parsed->hasPassword) parsed->password = std::string(kMask);
  std::string shown = parsed->toString();
  // Nothing before the fragment writes a '#' unescaped. The fragment keeps its spelling: an
  // anchor such as #section-2 is shown as typed.
  size_t hash = shown.find('#');
  if (hash == std::string::npos) return shown;
  // Masked into a string of its own before shown is cut, because the view passed in points into
  // shown.
  std::string fragment = maskURLPairs(std::string_view(shown).substr(hash + 1));
  shown.resize(hash + 1);
  shown.append(fragment);
  return shown;
}

std::string maskURLPairs(std::string_view pairs) {
  std::string out;
  out.reserve(pairs.size());
  while (true) {
    size_t end = std::min(pairs.find_first_of("&;"), pairs.size());
    std::string_view pair = pairs.substr(0, end);
    size_t eq = pair.find('=');
    // Only the first '=' splits the pair, so "token=a=b" becomes "token=***". The decoded name
    // serves the test alone; the name is written as it was spelled.
    if (eq != std::string_view::npos && isSensitiveQueryKey(decodePairName(pair.substr(0, eq)))) {
      out.append(pair.substr(0, eq + 1)).append(kMask);
    } else {
      out.append(pair);
    }
    if (end == pairs.size()) break;
    out.push_back(pairs[end]);
    pairs.remove_prefix(end + 1);
  }
  return out;
}

std::string maskBodyString(std::string_view body) {
  bool isJSON = false;
  return maskBodyString(body, isJSON);
}

std::string maskBodyString(std::string_view body, bool& isJSON, bool colourJSON) {
  std::string masked = maskBodyLines(body, isJSON, colourJSON);
  return isJSON ? indentJSONLines(masked) : masked;
}

std::string maskBodyLines(std::string_view body, bool& isJSON, bool colourJSON) {
  // Set before anything can return, so a blank body and the text road both leave it false.
  isJSON = false;
  std::string_view trimmed = text::trim(body);
  if (trimmed.empty()) return std::string(body);
  if (auto masked = maskJSONLines(trimmed, colourJSON)) {
    isJSON = true;
    return std::move(*masked);
  }
  // Gets the untrimmed body, so white space around text that is not JSON is kept.
  return maskTextBody(body);
}

json::Value maskJSONValue(json::Value value) {
  maskInPlace(value);
  return value;
}

std::string renderKeyValueList(std::span<const exchange::Field> fields) {
  std::string out;
  bool first = true;
  for (const exchange::Field& field : fields) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(field.name);
    out.push_back('=');
    out.append(isSensitiveKey(field.name) ? kMask : std::string_view(field.value));
  }
  return out;
}

std::string headerValueText(const json::Value& value) {
  std::string out;
  appendValueText(out, value);
  return out;
}

std::optional<TextMap> normalizeResponseHeaders(
    const std::optional<std::map<std::string, json::Value>>& headers) {
  if (!headers || headers->empty()) return std::nullopt;
  TextMap out;
  for (const auto& [name, value] : *headers)
    out.emplace(name, maskResponseHeader(name, value));
  return out;
}

// Copies values as they stand, so the map passed in must already be masked. A map that has headers
// but no cookies gives an empty map, not none.
std::optional<TextMap> extractCookies(const std::optional<TextMap>& headers) {
  if (!headers || headers->empty()) return std::nullopt;
  TextMap out;
  for (const auto& [name, value] : *headers) {
    if (text::equalFold(name, "set-cookie") || text::equalFold(name, "cookie")) {
      out.emplace(name, value);
    }
  }
  return out;
}

}  // namespace kelvast::report
