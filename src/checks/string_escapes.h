// What the quoted strings of a check expression and of a JSONPath read alike: the one-letter
// escapes and the hex digits of a code point. Each grammar keeps its own quotes and \u form.
#pragma once

#include <optional>

namespace kelvast::checks {

// The character \b, \f, \n, \r, \t or \\ stands for; none for any other letter.
inline std::optional<char> escapedCharacter(char letter) {
  switch (letter) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '\\':
      return '\\';
    default:
      return std::nullopt;
  }
}

// The value of a hex digit, either case; -1 for anything else.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kelvast::checks
