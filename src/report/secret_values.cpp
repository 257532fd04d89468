#include "report/secret_values.h"

#include <algorithm>
#include <cstring>

#include "json/writer.h"
#include "report/masking.h"
#include "report/url.h"
#include "text/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvast::report {
namespace {

size_t characterCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count)
    i += text::decodeRune(s, i).width;
  return count;
}

void appendUnicodeEscape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(kHex[(unit >> shift) & 15]);
}

// String content as most JSON encoders write it: only the quote, the backslash and control
// characters escaped, and non-ASCII characters either as they are or as \u escapes.
std::string jsonMinimal(std::string_view s, bool asciiOnly) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      text::Rune r = text::decodeRune(s, i);
      if (!asciiOnly) {
        out.append(s.substr(i, r.width));
      } else if (r.cp > 0xFFFF) {
        char32_t v = r.cp - 0x10000;
        appendUnicodeEscape(out, 0xD800 + (v >> 10));
        appendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
      } else {
        appendUnicodeEscape(out, r.cp);
      }
      i += r.width;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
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
        if (c < 0x20) {
          appendUnicodeEscape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  return out;
}

// A value spread over several lines shows in a report body with each further line indented.
std::string indentedLines(std::string_view s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    if (c == '\n') out.append("    ");
  }
  return out;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 0x20 under each letter that is a hex digit of a %xx escape in s; empty when there is none.
std::string hexCaseBits(std::string_view s) {
  std::string bits;
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '%' || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) continue;
    for (size_t k = i + 1; k <= i + 2; ++k) {
      if (s[k] <= '9') continue;
      if (bits.empty()) bits.assign(s.size(), '\0');
      bits[k] = 0x20;
    }
    i += 2;
  }
  return bits;
}

// value in base64 without its padding, in the standard alphabet or the URL-safe one: how a token
// travels inside an encoded header, cookie or body. Only the value encoded on its own is found.
std::string base64Spelling(std::string_view value, bool urlSafe) {
  static constexpr std::string_view kStandard =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr std::string_view kUrlSafe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string_view alphabet = urlSafe ? kUrlSafe : kStandard;
  std::string out;
  out.reserve((value.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t at) { return unsigned{static_cast<unsigned char>(value[at])}; };
  for (; i + 3 <= value.size(); i += 3) {
    const unsigned bits = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6)
      out.push_back(alphabet[(bits >> shift) & 63]);
  }
  if (const size_t left = value.size() - i; left > 0) {
    const unsigned bits = (byte(i) << 16) | (left == 2 ? byte(i + 1) << 8 : 0U);
    out.push_back(alphabet[(bits >> 18) & 63]);
    out.push_back(alphabet[(bits >> 12) & 63]);
    if (left == 2) out.push_back(alphabet[(bits >> 6) & 63]);
  }
  return out;
}

}  // namespace

std::vector<std::string> SecretValues::spellings(std::string_view value) {
  std::vector<std::string> out;
  out.emplace_back(value);
  if (value.find('\n') != std::string_view::npos) out.push_back(indentedLines(value));
  std::string written;
  json::appendString(written, value);
  out.push_back(written.substr(1, written.size() - 2));
  out.push_back(jsonMinimal(value, false));
  out.push_back(jsonMinimal(value, true));
  for (std::string& s : urlSpellings(value))
    out.push_back(std::move(s));
  out.push_back(base64Spelling(value, false));
  out.push_back(base64Spelling(value, true));
  std::ranges::sort(out);
  auto [first, last] = std::ranges::unique(out);
  out.erase(first, last);
  return out;
}

SecretValues::SecretValues(std::span<const std::string> values) {
  for (const std::string& value : values) {
    if (characterCount(value) < kMinSecretChars) continue;
    for (std::string& s : spellings(value))
      patterns_.push_back(std::move(s));
  }
  std::ranges::sort(patterns_, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  auto [duplicates, end] = std::ranges::unique(patterns_);
  patterns_.erase(duplicates, end);
  if (patterns_.empty()) return;

  caseBits_.reserve(patterns_.size());
  for (const std::string& p : patterns_)
    caseBits_.push_back(hexCaseBits(p));

  maxLength_ = patterns_.front().size();
  // Every spelling has at least as many bytes as its value has characters, so at least four.
  prefixLength_ = std::min<size_t>(patterns_.back().size(), 8);
  // Selects the first prefixLength_ bytes in memory order, whatever the byte order of a word.
  std::memset(&prefixMask_, 0xFF, prefixLength_);
  prefixBits_.assign(65536 / 64, 0);
  std::vector<size_t> letters;
  for (uint32_t i = 0; i < patterns_.size(); ++i) {
    const std::string& p = patterns_[i];
    const std::string& bits = caseBits_[i];
    // The filters compare bytes, so each case of the hex digits among the leading bytes goes in.
    letters.clear();
    for (size_t k = 0; k < prefixLength_ && !bits.empty(); ++k) {
      if (bits[k] != 0) letters.push_back(k);
    }
    for (uint32_t variant = 0; variant < (uint32_t{1} << letters.size()); ++variant) {
      char lead[8] = {};
      std::memcpy(lead, p.data(), prefixLength_);
      for (size_t j = 0; j < letters.size(); ++j) {
        char& c = lead[letters[j]];
        c = static_cast<char>(((variant >> j) & 1) != 0 ? c | 0x20 : c & ~0x20);
      }
      uint64_t head = 0;
      std::memcpy(&head, lead, prefixLength_);
      uint32_t hash = prefixHash(head);
      prefixBits_[hash >> 6] |= uint64_t{1} << (hash & 63);
      byPair_.emplace_back(pairAt(lead), i);
      auto first = static_cast<unsigned char>(lead[0]);
      auto second = static_cast<unsigned char>(lead[1]);
      if (!firstByte_[first]) firstBytes_.push_back(first);
      firstByte_[first] = true;
      if (std::ranges::find(secondBytes_, second) == secondBytes_.end()) {
        secondBytes_.push_back(second);
      }
    }
  }
  std::ranges::sort(byPair_);
  auto [repeated, pairsEnd] = std::ranges::unique(byPair_);
  byPair_.erase(repeated, pairsEnd);
}

bool SecretValues::spellingAt(const char* text, uint32_t index) const {
  const std::string& p = patterns_[index];
  const std::string& bits = caseBits_[index];
  if (bits.empty()) return std::memcmp(text, p.data(), p.size()) == 0;
  for (size_t k = 0; k < p.size(); ++k) {
    if ((text[k] | bits[k]) != (p[k] | bits[k])) return false;
  }
  return true;
}

SecretValues SecretValues::fromVariables(const api::List<api::EnvironmentVariable>& variables) {
  std::vector<std::string> values;
  if (variables) {
    for (const api::EnvironmentVariable& v : *variables) {
      if (v.IsSecret) values.push_back(v.Value);
    }
  }
  return SecretValues(values);
}

size_t SecretValues::longestAt(std::string_view text, size_t at) const {
  const size_t n = text.size();
  if (at + prefixLength_ > n || !mayStartAt(text.data(), at, n)) return 0;
  uint16_t pair = pairAt(text.data() + at);
  auto it = std::ranges::lower_bound(byPair_, std::pair<uint16_t, uint32_t>(pair, 0));
  for (; it != byPair_.end() && it->first == pair; ++it) {
    const std::string& p = patterns_[it->second];
    if (p.size() <= n - at && spellingAt(text.data() + at, it->second)) {
      return p.size();
    }
  }
  return 0;
}

SecretValues::Match SecretValues::findNext(std::string_view text, size_t from, size_t limit) const {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  // Sixteen positions at a time: a position is a candidate when its byte is the first byte of
  // some spelling and the next byte the second byte of some spelling. Past a handful of
  // distinct bytes the comparisons cost more than the byte-by-byte loop below.
  constexpr size_t kMaxCompared = 12;
  if (firstBytes_.size() + secondBytes_.size() <= kMaxCompared) {
    __m128i firsts[kMaxCompared];
    __m128i seconds[kMaxCompared];
    const size_t nf = firstBytes_.size();
    const size_t ns = secondBytes_.size();
    for (size_t k = 0; k < nf; ++k)
      firsts[k] = _mm_set1_epi8(static_cast<char>(firstBytes_[k]));
    for (size_t k = 0; k < ns; ++k)
      seconds[k] = _mm_set1_epi8(static_cast<char>(secondBytes_[k]));
    auto candidates = [&](size_t at) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
      __m128i inFirst = _mm_cmpeq_epi8(a, firsts[0]);
      for (size_t k = 1; k < nf; ++k)
        inFirst = _mm_or_si128(inFirst, _mm_cmpeq_epi8(a, firsts[k]));
      __m128i inSecond = _mm_cmpeq_epi8(b, seconds[0]);
      for (size_t k = 1; k < ns; ++k)
        inSecond = _mm_or_si128(inSecond, _mm_cmpeq_epi8(b, seconds[k]));
      return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(inFirst, inSecond)));
    };
    // Two blocks per round, so that a round without candidates costs one branch.
    for (; i < limit && i + 33 <= n; i += 32) {
      uint32_t bits = candidates(i) | (candidates(i + 16) << 16);
      if (limit - i < 32) bits &= (uint32_t{1} << (limit - i)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
        if (!mayStartAt(p, at, n)) continue;
        if (size_t length = longestAt(text, at)) return {at, length};
      }
    }
  }
#endif
  for (; i < limit; ++i) {
    if (!firstByte_[static_cast<unsigned char>(p[i])] || !mayStartAt(p, i, n)) continue;
    if (size_t length = longestAt(text, i)) return {i, length};
  }
  return {limit, 0};
}

std::string SecretValues::mask(std::string_view text) const {
  std::string out;
  if (empty()) {
    out.assign(text);
    return out;
  }
  out.reserve(text.size());
  SecretMaskingStream stream(*this, [&out](std::string_view s) { out.append(s); });
  stream.write(text);
  stream.finish();
  return out;
}

SecretMaskingStream::SecretMaskingStream(const SecretValues& secrets, Sink sink)
    : secrets_(secrets),
      sink_(std::move(sink)),
      keep_(secrets.maxLength_ > 0 ? secrets.maxLength_ - 1 : 0) {}

void SecretMaskingStream::emitUpTo(std::string_view view, size_t base, size_t end) {
  if (emitted_ < end) {
    sink_(view.substr(emitted_ - base, end - emitted_));
    emitted_ = end;
  }
}

void SecretMaskingStream::scan(std::string_view view, size_t base, size_t limit) {
  size_t from = scanned_ - base;
  while (true) {
    SecretValues::Match m = secrets_.findNext(view, from, limit);
    if (m.length == 0) break;
    size_t start = base + m.start;
    size_t end = start + m.length;
    if (start < maskEnd_) {
      // Overlaps the occurrence masked last: the one mask covers both.
      maskEnd_ = std::max(maskEnd_, end);
    } else {
      emitUpTo(view, base, start);
      sink_(kMask);
      maskEnd_ = end;
    }
    emitted_ = maskEnd_;
    from = m.start + 1;
  }
  scanned_ = base + limit;
  emitUpTo(view, base, scanned_);
}

void SecretMaskingStream::write(std::string_view text) {
  if (text.empty()) return;
  if (secrets_.empty()) {
    sink_(text);
    return;
  }
  size_t chunkBase = scanned_ + held_.size();
  if (!held_.empty()) {
    // The held bytes need the start of this piece to tell whether an occurrence begins there.
    std::string_view head = text.substr(0, std::min(text.size(), keep_));
    joined_.assign(held_).append(head);
    size_t limit = joined_.size() > keep_ ? joined_.size() - keep_ : 0;
    scan(joined_, scanned_, limit);
    if (head.size() == text.size()) {
      held_.assign(std::string_view(joined_).substr(limit));
      return;
    }
    held_.clear();
  }
  size_t limit = text.size() > keep_ ? text.size() - keep_ : 0;
  scan(text, chunkBase, limit);
  held_.assign(text.substr(limit));
}

void SecretMaskingStream::flush() {
  if (held_.empty()) return;
  scan(held_, scanned_, held_.size());
  held_.clear();
}

std::string maskURLForError(std::string_view url, const SecretValues& secrets) {
  std::string out;
  size_t pos = 0;
  if (size_t sep = url.find("://"); sep != std::string_view::npos) {
    size_t authStart = sep + 3;
    size_t authEnd = std::min(url.find_first_of("/?#", authStart), url.size());
    size_t at = url.substr(0, authEnd).rfind('@');
    size_t colon = url.find(':', authStart);
    if (at != std::string_view::npos && at >= authStart && colon < at) {
      out.append(url.substr(0, colon + 1)).append(kMask);
      pos = at;
    }
  }
  size_t hash = std::min(url.find('#', pos), url.size());
  size_t question = url.find('?', pos);
  if (question < hash) {
    out.append(url.substr(pos, question + 1 - pos));
    // Some servers also split parameters at ';', so a sensitive name after one is masked too.
    out.append(maskURLPairs(url.substr(question + 1, hash - question - 1)));
    pos = hash;
  }
  out.append(url.substr(pos, hash - pos));
  if (hash < url.size()) {
    // An authorisation answered into the address puts its token in the fragment.
    out.push_back('#');
    out.append(maskURLPairs(url.substr(hash + 1)));
  }
  return secrets.mask(out);
}

}  // namespace kelvast::report
