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

// A library's or the system's message as the cause part of an error: first letter lower-cased
// unless it starts an acronym ("SSL ..."), trailing line breaks and spaces removed.
inline std::string errorCause(std::string_view message) {
  std::string s(message);
  bool acronym = s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z';
  if (!s.empty() && !acronym && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
    s.pop_back();
  return s;
}

}  // namespace kelvast
