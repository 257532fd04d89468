// Reading JSON: a pull reader over the input text that decodes straight into records (see
// codec.h) or into a Value. Exactly one value, optionally surrounded by white space; invalid UTF-8
// inside strings reads as U+FFFD; \u escapes with surrogate pairs.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "error.h"
#include "json/value.h"

namespace kelvast::json {

struct DecodeError {
  std::string path;  // member path of a type error, e.g. "members[0].user.id"; empty at the top
  std::string what;
  bool syntax = false;
  size_t offset = 0;  // of a syntax error

  // The user-facing text.
  std::string message() const;
};

using Decoded = std::expected<void, DecodeError>;

// A record member that is read for its type alone: decoding (codec.h) checks it as it would check
// a T, with the same errors, and keeps nothing.
template <class T>
struct Unread {};

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr int kMaxDepth = 1000;

// Where strings read as views keep their text when it is not the input's bytes as they stand
// (an escape, an invalid byte), and the memory of the lists that hold such views: taken in
// blocks and given back all at once. Both stay valid as long as the arena, moved or not.
class Arena {
 public:
  std::string_view keep(std::string_view text) { return kept_.emplace_back(text); }
  std::pmr::memory_resource* memory() { return memory_.get(); }
  // Takes room for about `bytes` of lists in one block, before any list is read: a large reply's
  // lists then fill one block, which the system may back with large pages, instead of a chain of
  // growing ones whose every page faults on its own. Beyond it the arena grows as before.
  void reserve(size_t bytes);

 private:
  // A deque never moves its elements, so a short string's own buffer stays where it is.
  std::deque<std::string> kept_;
  std::unique_ptr<char[]> block_;  // outlives the resource that hands it out
  std::unique_ptr<std::pmr::monotonic_buffer_resource> memory_ =
      std::make_unique<std::pmr::monotonic_buffer_resource>();
};

class Reader {
 public:
  // arena is needed only to read strings as views (readStringView) and lists in its memory.
  explicit Reader(std::string_view text, Arena* arena = nullptr) : s_(text), arena_(arena) {}
  Arena* arena() const { return arena_; }

  // Skips white space and returns the next byte without consuming it; '\0' at the end.
  [[gnu::always_inline]] char peek() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  size_t offset() const { return i_; }

  // Reads a string literal at the cursor into out (replacing its content).
  Decoded readString(std::string& out);
  // Reads a string literal at the cursor as a view: into the input where the literal holds its
  // text as it stands, else into the arena the reader was given.
  [[gnu::always_inline]] Decoded readStringView(std::string_view& out) {
    if (size_t length = shortPlainString(true); length != kNotShort) {
      out = s_.substr(i_ + 1, length);
      i_ += length + 2;
      return {};
    }
    return readStringViewFully(out);
  }
  // Reads a string literal at the cursor, with every check readString makes, and drops it.
  [[gnu::always_inline]] Decoded skipString() {
    if (size_t length = shortPlainString(false); length != kNotShort) {
      i_ += length + 2;
      return {};
    }
    return skipStringFully();
  }
  // Reads a number literal at the cursor, checking its grammar; returns its text.
  std::expected<std::string_view, DecodeError> readNumber();
  // Reads `null`.
  Decoded readNull();
  Decoded readBool(bool& out);
  Decoded skipValue(int depth = 0);
  // Reads any value. Numbers become doubles; one that does not fit a double is an error.
  Decoded readValue(Value& out, int depth = 0);

  // Calls onMember(key) for each member of the object at the cursor; onMember must consume the
  // member's value.
  template <class F>
  Decoded forEachMember(F&& onMember, int depth);

  // The same walk in steps, for readers that expect certain names. beginObject reads the '{'
  // and says whether the object is empty (its '}' read too); after each member's value,
  // endMember reads the ',' (false) or the closing '}' (true); membersFrom is forEachMember from
  // the name of a member on.
  std::expected<bool, DecodeError> beginObject(int depth) {
    if (depth >= kMaxDepth) return std::unexpected(syntaxError("nesting too deep"));
    if (auto r = expectChar('{'); !r) return std::unexpected(r.error());
    if (peek() != '}') return false;
    ++i_;
    return true;
  }
  // beginObject as a plain value, for every record of a list: the '{' read and members follow
  // (Members), the '}' read too (Empty), or nothing read (Fault: beginObject says why).
  enum class Opened { Members, Empty, Fault };
  [[gnu::always_inline]] Opened openObject(int depth) {
    if (depth >= kMaxDepth || peek() != '{') [[unlikely]]
      return Opened::Fault;
    ++i_;
    if (peek() != '}') return Opened::Members;
    ++i_;
    return Opened::Empty;
  }
  // Plain values rather than Decoded: this runs after every member.
  enum class Next { Member, End, Fault };
  [[gnu::always_inline]] Next endMember() {
    const char c = peek();
    if (c == ',') {
      ++i_;
      return Next::Member;
    }
    if (c == '}') {
      ++i_;
      return Next::End;
    }
    return Next::Fault;
  }
  DecodeError endMemberError() const;
  template <class F>
  Decoded membersFrom(F&& onMember);
  // Reads the next member's name and its ':' when the name is exactly name as it stands in the
  // input (no escape); otherwise reads nothing and says so.
  template <size_t N>
  [[gnu::always_inline]] bool takeName(const char (&name)[N]) {
    peek();
    constexpr size_t kLiteral = N + 1;  // the name between its quotes
    if (s_.size() - i_ < kLiteral || s_[i_] != '"' || s_[i_ + N] != '"' ||
        __builtin_memcmp(s_.data() + i_ + 1, name, N - 1) != 0)
      return false;
    i_ += kLiteral;
    return true;
  }
  // Calls onElement(index) for each element of the array at the cursor.
  template <class F>
  Decoded forEachElement(F&& onElement, int depth);

  // Reads the byte c after any white space. Every token passes through this and peek, so they
  // live here where calls inline.
  [[gnu::always_inline]] Decoded expectChar(char c) {
    if (peek() != c) [[unlikely]]
      return std::unexpected(unexpectedChar());
    ++i_;
    return {};
  }

  // Fails unless only white space remains.
  Decoded expectEnd();

  // The JSON kind at the cursor, for type errors: "a string", "an object", ...
  std::string_view describeNext();
  DecodeError syntaxError(std::string what) const;
  DecodeError typeError(std::string_view expected);

 private:
  static constexpr size_t kNotShort = ~size_t{0};
  // Most strings of a reply are short and plain: the length of the one at the cursor when it
  // ends within the 32 bytes after its quote with nothing to look at (no escape, no control; no
  // byte from 0x80 up either when asciiOnly), else kNotShort. Calls inline, so the rest of
  // the reading stays out of line.
  [[gnu::always_inline]] size_t shortPlainString(bool asciiOnly) {
#if defined(__SSE2__)
    if (peek() != '"' || s_.size() - i_ < 33) return kNotShort;
    // Identifiers and most header values are longer than sixteen bytes, so a second sixteen are
    // looked at before the reading goes out of line.
    for (size_t block = 0; block < 32; block += 16) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i_ + 1 + block));
      const __m128i lastControl = _mm_set1_epi8(0x1F);
      __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                     _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl));
      // A signed comparison: every byte from 0x80 up is below zero.
      if (asciiOnly) special = _mm_or_si128(special, _mm_cmplt_epi8(v, _mm_setzero_si128()));
      const auto quotes =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
      const auto others = static_cast<unsigned>(_mm_movemask_epi8(special));
      const unsigned before = quotes != 0 ? (quotes & -quotes) - 1 : 0xFFFF;
      if ((others & before) != 0) return kNotShort;
      if (quotes != 0) return block + static_cast<size_t>(__builtin_ctz(quotes));
    }
    return kNotShort;
#else
    (void)asciiOnly;
    return kNotShort;
#endif
  }
  Decoded readStringViewFully(std::string_view& out);
  Decoded skipStringFully();
  DecodeError unexpectedChar() const;
  Decoded readLiteral(std::string_view word);
  // The literal's text as a view into the input when it holds no escape and only valid UTF-8;
  // otherwise decoded into buffer, and the view is of buffer.
  Decoded readStringOrView(std::string_view& out, std::string& buffer);

  std::string_view s_;
  size_t i_ = 0;
  Arena* arena_;
  std::string scratch_;
};

// Parses text holding exactly one JSON value.
Result<Value> parse(std::string_view text);

// The double that a number literal (as readNumber returns it) stands for; none when its
// magnitude is too large for a double. A literal too small for one reads as zero or a subnormal.
std::optional<double> numberValue(std::string_view literal);

template <class F>
Decoded Reader::forEachMember(F&& onMember, int depth) {
  auto empty = beginObject(depth);
  if (!empty) return std::unexpected(empty.error());
  if (*empty) return {};
  return membersFrom(onMember);
}

template <class F>
Decoded Reader::membersFrom(F&& onMember) {
  std::string buffer;  // for a name with an escape; most are views into the input
  std::string_view key;
  while (true) {
    if (peek() != '"') return std::unexpected(syntaxError("expected a member name"));
    if (auto r = readStringOrView(key, buffer); !r) return r;
    if (auto r = expectChar(':'); !r) return r;
    if (auto r = onMember(key); !r) return r;
    const Next next = endMember();
    if (next == Next::End) return {};
    if (next == Next::Fault) return std::unexpected(endMemberError());
  }
}

template <class F>
Decoded Reader::forEachElement(F&& onElement, int depth) {
  if (depth >= kMaxDepth) return std::unexpected(syntaxError("nesting too deep"));
  if (auto r = expectChar('['); !r) return r;
  if (peek() == ']') {
    ++i_;
    return {};
  }
  for (size_t index = 0;; ++index) {
    if (auto r = onElement(index); !r) return r;
    char c = peek();
    if (c == ',') {
      ++i_;
      continue;
    }
    if (c == ']') {
      ++i_;
      return {};
    }
    return std::unexpected(syntaxError("expected ',' or ']' after an array element"));
  }
}

}  // namespace kelvast::json
