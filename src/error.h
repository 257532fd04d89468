// Errors travel up to main as values; main writes the message and exits with status 1.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kelvast {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// A library's or the system's message as the cause part of an error, trailing line breaks and
// spaces removed. A sentence starts lower-case ("Connection refused" -> "connection refused");
// a name keeps its spelling ("OpenSSL/3.0.19: ...", "SSL certificate problem", "Schannel: ...").
// Only a first word of one capital and then lower-case letters, ended by a space or the text,
// reads as the start of a sentence.
inline std::string errorCause(std::string_view message) {
  std::string s(message);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
    s.pop_back();
  if (s.empty() || s[0] < 'A' || s[0] > 'Z') return s;
  size_t end = 1;
  while (end < s.size() && ((s[end] >= 'a' && s[end] <= 'z') || s[end] == '\'' || s[end] == '-'))
    ++end;
  if (end == s.size() || s[end] == ' ') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace kelvast
