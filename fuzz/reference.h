// Reference versions of rules the program implements, written separately and as plainly as
// possible so that the harnesses can hold the fast versions against them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvast::fuzz::reference {

// One step of UTF-8 decoding: a well-formed sequence (the table of well-formed byte sequences
// in the Unicode standard, chapter 3) gives its code point; anything else is one invalid byte.
struct Step {
  char32_t cp;  // U+FFFD when invalid
  size_t width;
  bool valid;
};

inline Step decodeStep(std::string_view s, size_t i) {
  struct Row {
    unsigned char lead_lo, lead_hi;
    unsigned char second_lo, second_hi;
    size_t width;
  };
  // Lead byte range, range of the second byte, length.
  static constexpr Row kRows[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (byte(0) < 0x80) return {byte(0), 1, true};
  for (const Row& row : kRows) {
    if (byte(0) < row.lead_lo || byte(0) > row.lead_hi) continue;
    if (i + row.width > s.size()) return {0xFFFD, 1, false};
    if (byte(1) < row.second_lo || byte(1) > row.second_hi) return {0xFFFD, 1, false};
    for (size_t k = 2; k < row.width; ++k) {
      if (byte(k) < 0x80 || byte(k) > 0xBF) return {0xFFFD, 1, false};
    }
    char32_t cp = byte(0) & (row.width == 2 ? 0x1F : row.width == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < row.width; ++k)
      cp = (cp << 6) | (byte(k) & 0x3F);
    return {cp, row.width, true};
  }
  return {0xFFFD, 1, false};
}

// Every step of s in order.
inline std::vector<Step> decodeAll(std::string_view s) {
  std::vector<Step> out;
  for (size_t i = 0; i < s.size();) {
    out.push_back(decodeStep(s, i));
    i += out.back().width;
  }
  return out;
}

inline void encode(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp <= 0x7F) {
    out += static_cast<char>(cp);
    return;
  }
  size_t width = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
  std::string bytes(width, '\0');
  for (size_t k = width - 1; k > 0; --k) {
    bytes[k] = static_cast<char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  bytes[0] = static_cast<char>(kLeadMarks[width] | cp);
  out += bytes;
}

// s with every invalid byte replaced by U+FFFD.
inline std::string sanitize(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    Step st = decodeStep(s, i);
    if (st.valid) {
      out.append(s.substr(i, st.width));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.width;
  }
  return out;
}

inline bool isValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Step st = decodeStep(s, i);
    if (!st.valid) return false;
    i += st.width;
  }
  return true;
}

}  // namespace kelvast::fuzz::reference
