/*
 * Turns Values into JSON text by appending to a string the caller owns, so nested values share one
 * buffer. appendValue recurses through arrays and objects without white space; appendValueIndented
 * lays out non-empty containers itself and passes scalars on to appendValue. Both rely on
 * appendString and appendNumber, so the two layouts differ only in white space.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "text/unicode.h"

namespace kelvast::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that can be copied straight through: printable ASCII other than the escaped ones.
constexpr bool isPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0; c < 256; ++c)
      plain[c] = isPlain(static_cast<unsigned char>(c));
  }
};
constexpr PlainTable kPlain;

void appendUnicodeEscape(std::string& out, unsigned cp) {
  char buf[6] = {
      '\\',          'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF],
      kHex[cp & 0xF]};
  out.append(buf, 6);
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t start = i;
    while (i < n && kPlain.plain[static_cast<unsigned char>(s[i])])
      ++i;
    out.append(s.data() + start, i - start);
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          appendUnicodeEscape(out, c);
          break;  // other controls and < > &
      }
      ++i;
      continue;
    }
    // From 0x80 up the bytes are decoded only to check them and find their length; valid sequences
    // are copied unchanged.
    text::Rune r = text::decodeRune(s, i);
    if (!r.valid) {
      out.append("\\ufffd");
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      // Older JavaScript takes these two as line ends, which would break a string literal holding
      // them raw.
      appendUnicodeEscape(out, r.cp);
    } else {
      out.append(s.data() + i, r.width);
    }
    i += r.width;
  }
  out.push_back('"');
}

// d must be finite, as JSON has no form for infinity or NaN.
void appendNumber(std::string& out, double d) {
  char buf[64];
  double a = std::fabs(d);
  // Zero is also below 1e-6 and has to be kept out, or it would come out as 0e+0.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  if (!exponent && a >= 9007199254740992.0) {
    // From 2 to the power 53 up every double is a whole number whose exact digits can run past
    // the shortest ones that read back: write those, then zeros. to_chars in fixed notation would
    // write the exact value (123456789012345683968 for 123456789012345680000).
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    size_t e = sci.find('e');
    int places = 0;
    // The exponent is positive at this magnitude, and from_chars accepts no plus sign, so both
    // characters are stepped over.
    std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), places);  // past "e+"
    size_t start = out.size();
    for (char c : sci.substr(0, e)) {
      if (c != '.') out.push_back(c);
    }
    // The minus sign was copied along with the digits but is not one of them.
    size_t digits = out.size() - start - (d < 0 ? 1 : 0);
    // A number with exponent 19 has 20 digits before the point: 1.2345678901234567e+19 supplies
    // 17, so three zeros follow. The count cannot wrap, because the shortest digits of a whole
    // number never run past its units.
    out.append(static_cast<size_t>(places) + 1 - digits, '0');
    return;
  }
  auto res = exponent ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
                      : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  size_t len = static_cast<size_t>(res.ptr - buf);
  if (exponent) {
    // to_chars writes at least two exponent digits (1e-07); the short form drops the zero.
    if (len >= 4 && buf[len - 4] == 'e' && buf[len - 2] == '0') {
      // 1.5e-07 becomes 1.5e-7. In 1e+100 the last digit but one is also 0, but the e is not
      // fourth from the end, so it stays.
      buf[len - 2] = buf[len - 1];
      --len;
    }
  }
  out.append(buf, len);
}

void appendNewlineIndent(std::string& out, int depth) {
  out.push_back('\n');
  // depth must not be negative: the cast would turn it into a huge count.
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void appendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out.append("null");
      break;
    case Value::Kind::Bool:
      out.append(v.asBool() ? "true" : "false");
      break;
    case Value::Kind::Number:
      appendNumber(out, v.asNumber());
      break;
    case Value::Kind::String:
      appendString(out, v.asString());
      break;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.asArray()) {
        if (!first) out.push_back(',');
        first = false;
        appendValue(out, e);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.asObject()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, k);
        out.push_back(':');
        appendValue(out, e);
      }
      out.push_back('}');
      break;
    }
  }
}

// depth is the level of the line v starts on: children go one deeper, and the closing bracket
// returns to it. Nothing is written before v, so the caller places the cursor.
void appendValueIndented(std::string& out, const Value& v, int depth) {
  switch (v.kind()) {
    case Value::Kind::Array: {
      const auto& a = v.asArray();
      // Without this case an empty array would be split over two lines.
      if (a.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendNewlineIndent(out, depth + 1);
        appendValueIndented(out, a[i], depth + 1);
      }
      appendNewlineIndent(out, depth);
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      const auto& o = v.asObject();
      if (o.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : o) {
        if (!first) out.push_back(',');
        first = false;
        appendNewlineIndent(out, depth + 1);
        appendString(out, k);
        out.append(": ");
        appendValueIndented(out, e, depth + 1);
      }
      appendNewlineIndent(out, depth);
      out.push_back('}');
      return;
    }
    default:
      appendValue(out, v);
      return;
  }
}

std::string writeCompact(const Value& v) {
  std::string out;
  appendValue(out, v);
  return out;
}

// The text ends without a line feed.
std::string writeIndented(const Value& v) {
  std::string out;
  appendValueIndented(out, v, 0);
  return out;
}

}  // namespace kelvast::json
