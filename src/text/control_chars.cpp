/*
 * Scans text byte by byte and rewrites control characters as visible escapes. A first pass with
 * hasControls lets escapeControls return a plain copy when there is nothing to change; otherwise
 * its loop looks for a two-byte C1 control, then for C0 and DEL, and copies other bytes as they
 * are.
 */
#include "text/control_chars.h"

namespace kelvast::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isC0OrDel(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// A C1 control in UTF-8 is C2 followed by 80..9F.
bool isC1At(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) == 0xc2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9f;
}

void appendEscapedC0(std::string& out, unsigned char c) {
  switch (c) {
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
  }
}

}  // namespace

bool hasControls(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (isC0OrDel(static_cast<unsigned char>(s[i])) || isC1At(s, i)) return true;
  }
  return false;
}

std::string escapeControls(std::string_view s, ControlEscape mode) {
  if (!hasControls(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (isC1At(s, i)) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xf];
      ++i;
      continue;
    }
    if (!isC0OrDel(c)) {
      out += static_cast<char>(c);
      continue;
    }
    // A CR stays only when a line feed follows; a lone one, which would send the cursor back to
    // the line's start, is escaped.
    if (mode == ControlEscape::Body &&
        (c == '\n' || c == '\t' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))) {
      out += static_cast<char>(c);
      continue;
    }
    appendEscapedC0(out, c);
  }
  return out;
}

}  // namespace kelvast::text
