// Reading JSON: a pull reader over the input text that decodes straight into records (see
// codec.h) or into a Value. Exactly one value, optionally surrounded by white space; invalid UTF-8
// inside strings reads as U+FFFD; \u escapes with surrogate pairs.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr int kMaxDepth = 1000;

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Skips white space and returns the next byte without consuming it; '\0' at the end.
  [[gnu::always_inline]] char peek() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  size_t offset() const { return i_; }

  // Reads a string literal at the cursor into out (replacing its content).
  Decoded readString(std::string& out);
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
  // Calls onElement(index) for each element of the array at the cursor.
  template <class F>
  Decoded forEachElement(F&& onElement, int depth);

  // Fails unless only white space remains.
  Decoded expectEnd();

  // The JSON kind at the cursor, for type errors: "a string", "an object", ...
  std::string_view describeNext();
  DecodeError syntaxError(std::string what) const;
  DecodeError typeError(std::string_view expected);

 private:
  // Every token passes through these two, so they live here where calls inline.
  [[gnu::always_inline]] Decoded expectChar(char c) {
    if (peek() != c) [[unlikely]]
      return std::unexpected(unexpectedChar());
    ++i_;
    return {};
  }
  DecodeError unexpectedChar() const;
  Decoded readLiteral(std::string_view word);

  std::string_view s_;
  size_t i_ = 0;
};

// Parses text holding exactly one JSON value.
Result<Value> parse(std::string_view text);

// The double that a number literal (as readNumber returns it) stands for; none when its
// magnitude is too large for a double. A literal too small for one reads as zero or a subnormal.
std::optional<double> numberValue(std::string_view literal);

template <class F>
Decoded Reader::forEachMember(F&& onMember, int depth) {
  if (depth >= kMaxDepth) return std::unexpected(syntaxError("nesting too deep"));
  if (auto r = expectChar('{'); !r) return r;
  if (peek() == '}') {
    ++i_;
    return {};
  }
  std::string key;
  while (true) {
    if (peek() != '"') return std::unexpected(syntaxError("expected a member name"));
    if (auto r = readString(key); !r) return r;
    if (auto r = expectChar(':'); !r) return r;
    if (auto r = onMember(std::string_view(key)); !r) return r;
    char c = peek();
    if (c == ',') {
      ++i_;
      continue;
    }
    if (c == '}') {
      ++i_;
      return {};
    }
    return std::unexpected(syntaxError("expected ',' or '}' after an object member"));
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
