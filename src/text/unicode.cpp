/*
 * Decodes and encodes UTF-8, and builds trimming, case mapping and comparison without regard to
 * case on top of that. decodeRune decides whether a multi-byte sequence is valid, and its callers
 * advance by the width it returns. Questions about case and spaces are answered directly for ASCII
 * and by binary search in sorted tables for the rest.
 */
#include "text/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "text/unicode_tables.h"

namespace kelvast::text {

namespace {

// Width 1 makes a caller step over one bad byte and try again at the next, so E2 82 without its
// third byte reads as two invalid runes.
constexpr Rune kInvalid{kReplacementChar, 1, false};

constexpr bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

constexpr bool isAsciiSpace(unsigned char b) {
  return b == ' ' || (b >= '\t' && b <= '\r');
}

constexpr char32_t asciiLower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

constexpr char32_t asciiUpper(char32_t c) {
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

char32_t lookup(std::span<const tables::CaseRun> runs, char32_t cp) {
  // The first run whose end is at or after cp is the only one that can hold it.
  auto it = std::lower_bound(runs.begin(), runs.end(), cp,
                             [](const tables::CaseRun& r, char32_t c) { return r.hi < c; });
  // With stride 2 only every other code point maps: in a run that starts at 0x100, 0x102 gets the
  // delta and 0x101 comes back unchanged.
  if (it == runs.end() || cp < it->lo || (cp - it->lo) % it->stride != 0) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + it->delta);
}

// Decodes the rune that ends at s[end - 1]; an invalid tail reads as one invalid byte.
Rune decodeLastRune(std::string_view s, size_t end) {
  // Steps back over three continuation bytes at most, as a rune has no more than four bytes. end
  // must be above 0.
  size_t start = end - 1;
  size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && isContinuation(static_cast<unsigned char>(s[start])))
    --start;
  Rune r = decodeRune(s, start);
  // The rune must end exactly at end. For C3 A9 80 the decoder finds a valid two-byte rune that
  // stops one byte early, so the last byte counts as invalid.
  if (r.valid && start + r.width == end) return r;
  return kInvalid;
}

template <char32_t (*AsciiMap)(char32_t)>
std::string mapCase(std::string_view s, std::span<const tables::CaseRun> runs) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(AsciiMap(b)));
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    // Invalid bytes are not kept: each is replaced. Runes are encoded anew, so a mapped one may
    // differ in length from its source.
    appendRune(out, r.valid ? lookup(runs, r.cp) : kReplacementChar);
    i += r.width;
  }
  return out;
}

}  // namespace

Rune decodeRune(std::string_view s, size_t i) {
  if (i >= s.size()) return kInvalid;
  // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end of
  // s fails the checks below without a length test of its own.
  auto at = [&](size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  unsigned char b0 = at(0);
  if (b0 < 0x80) return {b0, 1, true};

  // Lead bytes C0, C1 and F5..FF never start a valid sequence; for the others the allowed range
  // of the second byte is what rules out overlong forms, surrogates and values past U+10FFFF.
  size_t width;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    cp = b0 & 0x0F;
    // E0 80 80 would be an overlong zero, so E0 needs A0 or more next. ED stops at 9F because ED
    // A0 80 would be the surrogate D800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }

  unsigned char b1 = at(1);
  if (b1 < lo || b1 > hi) return kInvalid;
  cp = (cp << 6) | (b1 & 0x3F);
  for (size_t k = 2; k < width; ++k) {
    unsigned char b = at(k);
    if (!isContinuation(b)) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, width, true};
}

bool isValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Eight ASCII bytes at a time: the usual text is mostly ASCII, and it may be megabytes.
    if (s.size() - i >= 8) {
      uint64_t word;
      // memcpy because s.data() + i may be unaligned. The mask tests the top bit of all eight
      // bytes, so byte order does not matter.
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    Rune r = decodeRune(s, i);
    if (!r.valid) return false;
    i += r.width;
  }
  return true;
}

void appendRune(std::string& out, char32_t cp) {
  // These values have no valid UTF-8 form, so they are replaced and never encoded.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For U+00E9: C0 | 3 gives C3, and 80 | 29 gives A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isSpace(char32_t cp) {
  if (cp < 0x80) return isAsciiSpace(static_cast<unsigned char>(cp));
  auto it = std::lower_bound(tables::kSpace.begin(), tables::kSpace.end(), cp,
                             [](const tables::SpaceRange& r, char32_t c) { return r.hi < c; });
  return it != tables::kSpace.end() && cp >= it->lo;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto b = static_cast<unsigned char>(s[begin]);
    if (b < 0x80) {
      if (!isAsciiSpace(b)) break;
      ++begin;
      continue;
    }
    Rune r = decodeRune(s, begin);
    if (!r.valid || !isSpace(r.cp)) break;
    begin += r.width;
  }
  size_t end = s.size();
  // Stopping at begin gives an empty view for text made of spaces only. The result points into s
  // and copies nothing.
  while (end > begin) {
    auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!isAsciiSpace(b)) break;
      --end;
      continue;
    }
    Rune r = decodeLastRune(s, end);
    if (!r.valid || !isSpace(r.cp)) break;
    end -= r.width;
  }
  return s.substr(begin, end - begin);
}

char32_t simpleFold(char32_t cp) {
  if (cp < 0x80) return asciiLower(cp);
  return lookup(tables::kFold, cp);
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[j]);
    if ((ca | cb) < 0x80) {
      if (ca != cb && asciiLower(ca) != asciiLower(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    // At least one side is non-ASCII; an ASCII letter can still match one (K and the Kelvin sign).
    Rune ra = decodeRune(a, i);
    Rune rb = decodeRune(b, j);
    // Widths can differ, as K takes one byte and the Kelvin sign three, so i and j advance
    // separately.
    if (ra.cp != rb.cp && simpleFold(ra.cp) != simpleFold(rb.cp)) return false;
    i += ra.width;
    j += rb.width;
  }
  // Both must be used up, or "ab" would equal "abc".
  return i == a.size() && j == b.size();
}

std::string toLower(std::string_view s) {
  return mapCase<asciiLower>(s, tables::kLower);
}

std::string toUpper(std::string_view s) {
  return mapCase<asciiUpper>(s, tables::kUpper);
}

}  // namespace kelvast::text
