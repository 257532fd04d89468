/*
 * Decodes JSON text with a cursor that moves forward through the input, checking grammar and
 * building values in one pass. Leading white space is dropped by peek, so most readers start from
 * it and leave the cursor just past what they consumed. Containers recurse through the callback
 * walks forEachMember and forEachElement, carrying a depth that bounds the stack. Strings take
 * fast paths that look for a closing quote, and whatever those cannot settle is read again by
 * readString, which words the errors. A failure returns a DecodeError built from the cursor's
 * position, so the cursor must stand on the offending byte first.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "os/memory.h"
#include "text/unicode.h"

namespace kelvast::json {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Gives -1 for a byte that is no hex digit, so callers test for a negative result before using it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes inside a string that need no attention: printable ASCII but the quote and backslash.
struct StringPlainTable {
  bool plain[256];
  constexpr StringPlainTable() : plain() {
    // Entries from 0x80 up stay false from the value-initialisation, which sends those bytes to
    // UTF-8 decoding. 0x7F counts as plain, as it does in the vector loop.
    for (int c = 0x20; c < 0x80; ++c)
      plain[c] = c != '"' && c != '\\';
  }
};
constexpr StringPlainTable kStringPlain;

// The index of the first byte at or after i that is not plain.
size_t skipStringPlain(std::string_view s, size_t i) {
#if defined(__SSE2__)
  // Sixteen bytes at a time; a signed comparison with the space catches the controls and every
  // byte from 0x80 up at once.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // The subtraction is unsigned, so i must not exceed s.size(), or it would wrap and the load
  // would run past the input.
  while (s.size() - i >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    int mask = _mm_movemask_epi8(special);
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the first special byte: a
    // mask of 0b101000 gives i + 3.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  // Finishes the last bytes, fewer than sixteen after the vector loop, or the whole run where SSE2
  // is absent.
  while (i < s.size() && kStringPlain.plain[static_cast<unsigned char>(s[i])])
    ++i;
  return i;
}

std::string describeChar(char c) {
  // Made unsigned so that a byte from 0x80 up cannot give a negative index into hex. A newline
  // comes out as byte 0x0a.
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static constexpr char hex[] = "0123456789abcdef";
  return std::string("byte 0x") + hex[u >> 4] + hex[u & 0xF];
}

}  // namespace

std::string DecodeError::message() const {
  if (syntax) {
    if (what == "unexpected end of input") return "invalid JSON: unexpected end of input";
    return "invalid JSON: " + what + " at offset " + std::to_string(offset);
  }
  if (path.empty()) return "cannot decode JSON value: " + what;
  return "cannot decode JSON member \"" + path + "\": " + what;
}

// At the end of the input the given text is replaced by the end-of-input one. An empty what asks
// for a message naming the byte at the cursor.
DecodeError Reader::syntaxError(std::string what) const {
  if (i_ >= s_.size()) return DecodeError{"", "unexpected end of input", true, i_};
  if (what.empty()) what = "invalid character " + describeChar(s_[i_]);
  return DecodeError{"", std::move(what), true, i_};
}

std::string_view Reader::describeNext() {
  switch (peek()) {
    case '{':
      return "an object";
    case '[':
      return "an array";
    case '"':
      return "a string";
    case 't':
    case 'f':
      return "a boolean";
    case 'n':
      return "null";
    // Anything unrecognised is called a number, so typeError rules out bytes that cannot start a
    // value before asking.
    default:
      return "a number";
  }
}

DecodeError Reader::typeError(std::string_view expected) {
  char c = peek();
  bool valueStart = c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n' ||
                    c == '-' || isDigit(c);
  // A byte that starts no value is a syntax error, not a mismatch of types: for '}' the caller
  // hears of an invalid character.
  if (!valueStart) return syntaxError("");
  return DecodeError{
      "", "expected " + std::string(expected) + ", found " + std::string(describeNext())};
}

DecodeError Reader::endMemberError() const {
  return syntaxError("expected ',' or '}' after an object member");
}

DecodeError Reader::unexpectedChar() const {
  return syntaxError(i_ < s_.size() ? "" : "unexpected end of input");
}

Decoded Reader::readLiteral(std::string_view word) {
  peek();
  // On a mismatch the cursor stays on the first letter, so "trux" is reported at its 't'. Only the
  // word's own length is compared; in "nullx" the 'x' is left for the next read to refuse.
  if (s_.substr(i_, word.size()) != word) return std::unexpected(syntaxError(""));
  i_ += word.size();
  return {};
}

Decoded Reader::readNull() {
  return readLiteral("null");
}

Decoded Reader::readBool(bool& out) {
  char c = peek();
  if (c == 't') {
    // Set before the rest of the word is checked, so out may have changed even when the read
    // fails.
    out = true;
    return readLiteral("true");
  }
  if (c == 'f') {
    out = false;
    return readLiteral("false");
  }
  return std::unexpected(syntaxError(""));
}

// Alternates between copying a run of plain bytes in one append and handling the single special
// byte or sequence that ended it. After an error, out holds the text decoded so far.
Decoded Reader::readString(std::string& out) {
  out.clear();
  if (auto r = expectChar('"'); !r) return r;
  const size_t n = s_.size();
  while (true) {
    size_t start = i_;
    i_ = skipStringPlain(s_, i_);
    out.append(s_.data() + start, i_ - start);
    if (i_ >= n) return std::unexpected(syntaxError("unexpected end of input"));
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c == '\\') {
      if (i_ + 1 >= n) {
        i_ = n;
        return std::unexpected(syntaxError("unexpected end of input"));
      }
      char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // Moves the cursor only when all four digits are good, so an error points at the first
          // digit.
          auto readHex4 = [&](char32_t& cp) {
            if (i_ + 4 > n) return false;
            cp = 0;
            for (size_t k = 0; k < 4; ++k) {
              int h = hexValue(s_[i_ + k]);
              if (h < 0) return false;
              cp = cp * 16 + static_cast<char32_t>(h);
            }
            i_ += 4;
            return true;
          };
          char32_t cp;
          if (!readHex4(cp)) return std::unexpected(syntaxError("invalid \\u escape"));
          if (cp >= 0xD800 && cp < 0xDC00) {
            // A high surrogate counts only with a low one right after it.
            size_t save = i_;
            char32_t low;
            const bool escapeFollows = i_ + 1 < n && s_[i_] == '\\' && s_[i_ + 1] == 'u';
            if (escapeFollows) i_ += 2;
            if (escapeFollows && readHex4(low) && low >= 0xDC00 && low < 0xE000) {
              // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = save;
              cp = text::kReplacementChar;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = text::kReplacementChar;
          }
          text::appendRune(out, cp);
          break;
        }
        default:
          // Steps back from after the escape to its letter, so the offset matches the character
          // named.
          i_ -= 1;
          return std::unexpected(syntaxError("invalid escape " + describeChar(e)));
      }
      continue;
    }
    if (c < 0x20) return std::unexpected(syntaxError("control character in string"));
    // Only bytes from 0x80 up get here. The loop relies on width being at least 1 for an invalid
    // sequence too, or it would not advance.
    text::Rune r = text::decodeRune(s_, i_);
    if (r.valid) {
      out.append(s_.data() + i_, r.width);
    } else {
      text::appendRune(out, text::kReplacementChar);
    }
    i_ += r.width;
  }
}

// Walks the literal without copying and leaves buffer alone when a view of the input will do. A
// view of buffer lasts only until buffer is next written.
Decoded Reader::readStringOrView(std::string_view& out, std::string& buffer) {
  const size_t open = i_;
  if (auto r = expectChar('"'); !r) return r;
  const size_t n = s_.size();
  while (true) {
    i_ = skipStringPlain(s_, i_);
    if (i_ >= n) break;
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      // The quotes are left out: with the opening one at 4 and the closing one at 8, the view is
      // the three bytes from 5.
      out = s_.substr(open + 1, i_ - open - 1);
      ++i_;
      return {};
    }
    if (c < 0x80) break;
    text::Rune r = text::decodeRune(s_, i_);
    if (!r.valid) break;
    i_ += r.width;
  }
  // An escape, an invalid byte, a control or the end: the one decoder of literals takes over from
  // the opening quote, so the text and every error are its own.
  i_ = open;
  if (auto r = readString(buffer); !r) return r;
  out = buffer;
  return {};
}

Decoded Reader::readStringViewFully(std::string_view& out) {
  if (auto r = readStringOrView(out, scratch_); !r) return r;
  // Text decoded into scratch_ would be overwritten by a later read, so it moves to the arena,
  // which must be present here. A view of the input stays as it is and depends on the input's
  // lifetime.
  if (out.data() == scratch_.data()) out = arena_->keep(out);
  return {};
}

// Replaces the resource, which frees whatever the former one had handed out, so no list may be in
// use yet. Zero keeps the current resource; strings already kept are untouched.
void Arena::reserve(size_t bytes) {
  if (bytes == 0) return;
  // Left uninitialised so that the advice on the next line comes before the block is first
  // written.
  block_ = std::make_unique_for_overwrite<char[]>(bytes);
  os::adviseLargeWrite(block_.get(), bytes);
  memory_ = std::make_unique<std::pmr::monotonic_buffer_resource>(block_.get(), bytes);
}

// Works on a local index and stores i_ only at the closing quote, so a fault can start over from
// open.
Decoded Reader::skipStringFully() {
  const size_t open = i_;
  if (auto r = expectChar('"'); !r) return r;
  const char* const text = s_.data();
  const size_t n = s_.size();
  size_t i = i_;
  // The escape at i, if well formed: the index after it, else none.
  auto escapeEnd = [&](size_t at) -> size_t {
    // Zero can mean none because a real end is at least at + 2. No result exceeds n, which keeps
    // the unsigned n - i below from wrapping.
    if (at + 1 >= n) return 0;
    const char e = text[at + 1];
    if (e == 'u') {
      if (at + 6 > n) return 0;
      // Surrogates are not paired here, since readString replaces a lone one and does not refuse
      // it.
      for (size_t k = at + 2; k < at + 6; ++k) {
        if (hexValue(text[k]) < 0) return 0;
      }
      return at + 6;
    }
    const bool simple = e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                        e == 'r' || e == 't';
    return simple ? at + 2 : 0;
  };
  // Nothing is kept, so any byte from 0x80 up passes (an invalid one would only be replaced);
  // only the quote, escapes and controls are looked at.
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // The unsigned maximum with 0x1F equals 0x1F just for bytes up to 0x1F, so bytes from 0x80 up
    // are not flagged as a signed comparison would flag them.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)))));
    size_t next = i + 16;
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (text[at] == '"') {
        i_ = at + 1;
        return {};
      }
      // A control character also gives 0 and so goes to the fault.
      const size_t after = text[at] == '\\' ? escapeEnd(at) : 0;
      if (after == 0) goto fault;
      // The escape reaches the block's end or beyond, so the next block starts after it: a
      // backslash at i + 15 before a quote gives i + 17, and that quote is not taken for the
      // closing one.
      if (after >= i + 16) {
        next = after;
        break;
      }
      // For an escaped quote with its backslash at i + 3, after - i is 5: bits 0 to 4 are cleared,
      // the quote's among them.
      mask &= ~0u << (after - i);  // what the escape covered is not looked at again
    }
    i = next;
  }
#endif
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      i_ = i + 1;
      return {};
    }
    if (c == '\\') {
      i = escapeEnd(i);
      if (i == 0) break;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      break;
    } else {
      ++i;
    }
  }
// Also reached by falling out of the loop, when the input ends before a closing quote.
fault:
  // The decoder of literals reads it again from the opening quote for its own error.
  i_ = open;
  return readString(scratch_);
}

std::expected<std::string_view, DecodeError> Reader::readNumber() {
  peek();
  const size_t start = i_;
  const size_t n = s_.size();
  if (i_ < n && s_[i_] == '-') ++i_;
  if (i_ >= n) return std::unexpected(syntaxError("unexpected end of input"));
  // A leading zero stands alone: "01" yields "0" and leaves the '1' for the caller to refuse.
  if (s_[i_] == '0') {
    ++i_;
  } else if (isDigit(s_[i_])) {
    while (i_ < n && isDigit(s_[i_]))
      ++i_;
  } else {
    return std::unexpected(syntaxError(""));
  }
  if (i_ < n && s_[i_] == '.') {
    ++i_;
    if (i_ >= n || !isDigit(s_[i_])) return std::unexpected(syntaxError(""));
    while (i_ < n && isDigit(s_[i_]))
      ++i_;
  }
  if (i_ < n && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (i_ < n && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= n || !isDigit(s_[i_])) return std::unexpected(syntaxError(""));
    while (i_ < n && isDigit(s_[i_]))
      ++i_;
  }
  return s_.substr(start, i_ - start);
}

// Checks the grammar of everything it passes but converts no number, so 1e999 is skipped without
// the error readValue gives.
Decoded Reader::skipValue(int depth) {
  switch (peek()) {
    case '{':
      // The outermost container has depth 0 and kMaxDepth is refused, so 1000 nested levels pass
      // and the next one fails.
      return forEachMember([&](std::string_view) { return skipValue(depth + 1); }, depth);
    case '[':
      return forEachElement([&](size_t) { return skipValue(depth + 1); }, depth);
    case '"':
      return skipString();
    case 't':
      return readLiteral("true");
    case 'f':
      return readLiteral("false");
    case 'n':
      return readLiteral("null");
    default: {
      auto r = readNumber();
      if (!r) return std::unexpected(r.error());
      return {};
    }
  }
}

// Containers are built in a local and moved into out once complete, so a fault inside one leaves
// out as it was.
Decoded Reader::readValue(Value& out, int depth) {
  switch (peek()) {
    case '{': {
      Value::Object obj;
      auto r = forEachMember(
          [&](std::string_view k) -> Decoded {
            // Each value is read straight into its node; a repeated name is read over the
            // earlier value, so the later one wins. Names that arrive in order insert at the end.
            std::string key(k);
            // The emptiness test must come first, as rbegin has no element to look at otherwise.
            // With "b" then "a", the search finds "b" and the new node goes before it; a second
            // "b" finds its own node.
            auto at = obj.empty() || obj.rbegin()->first < key ? obj.end() : obj.lower_bound(key);
            if (at == obj.end() || at->first != key)
              at = obj.emplace_hint(at, std::move(key), Value());
            return readValue(at->second, depth + 1);
          },
          depth);
      if (!r) return r;
      out = Value(std::move(obj));
      return {};
    }
    case '[': {
      Value::Array arr;
      auto r = forEachElement(
          [&](size_t) -> Decoded {
            // The element is added first and filled in place; the reference is done with before
            // the next addition can move the array.
            arr.emplace_back();
            return readValue(arr.back(), depth + 1);
          },
          depth);
      if (!r) return r;
      out = Value(std::move(arr));
      return {};
    }
    case '"':
      // Puts a string into out first, so that asString has one for readString to fill without a
      // further copy.
      out = Value(std::string());
      return readString(out.asString());
    case 't':
    case 'f': {
      bool b = false;
      if (auto r = readBool(b); !r) return r;
      out = Value(b);
      return {};
    }
    case 'n': {
      if (auto r = readNull(); !r) return r;
      out = Value();
      return {};
    }
    default: {
      size_t at = i_;
      auto lit = readNumber();
      if (!lit) return std::unexpected(lit.error());
      auto d = numberValue(*lit);
      if (!d) {
        // Built by hand because readNumber has moved on: syntaxError would point past the number,
        // or report the end of the input when the number is last.
        return std::unexpected(
            DecodeError{"", "number " + std::string(*lit) + " does not fit a double", true, at});
      }
      out = Value(*d);
      return {};
    }
  }
}

Decoded Reader::expectEnd() {
  // peek returns '\0' both at the end and for a NUL byte in the text; the second test tells them
  // apart, so a stray NUL is refused.
  if (peek() != '\0' || i_ < s_.size()) {
    return std::unexpected(syntaxError("unexpected text after the value"));
  }
  return {};
}

std::optional<double> numberValue(std::string_view literal) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero or a subnormal; overflow has no double at all.
    d = std::strtod(std::string(literal).c_str(), nullptr);
    if (std::isinf(d)) return std::nullopt;
  } else if (ec != std::errc() || ptr != literal.data() + literal.size()) {
    return std::nullopt;
  }
  return d;
}

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Value v;
  // Tested before reading so the message names the mark; readValue would only report an invalid
  // byte at offset 0.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("invalid JSON: byte-order mark at the start of the input");
  }
  if (auto r = reader.readValue(v); !r) return fail(r.error().message());
  if (auto r = reader.expectEnd(); !r) return fail(r.error().message());
  return v;
}

}  // namespace kelvast::json
