// Errors travel up to main as values; main writes the message and exits with status 1.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kelvast {

// What kind of failure an error reports, for the callers that act on it (the exit status, the
// not-found line, retrying); the message alone is what the user reads.
enum class ErrorKind : unsigned char {
  Usage,         // what was asked for cannot be done as asked: a missing or malformed option
  Lookup,        // no such team, workspace, environment or request
  Service,       // the service answered with a failure status (status says which)
  Unauthorized,  // the service refused the credentials (401)
  Network,       // no answer: name lookup, connect, TLS, proxy, a broken reply
  Timeout,       // no answer within the time allowed
  TooLarge,      // a response body past its cap
  File,          // a local file: reading, writing, its size caps
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Usage;
  int status = 0;  // Service and Unauthorized: the HTTP status of the answer
  // A 404's address, and whether the command shows its "Resource not found" line (every call
  // but the collection upload does).
  std::string address{};
  bool showNotFound = false;
  // The process's exit status when this error ends the command: 3 for a judged run (one given
  // a check) that got no answer.
  int exitStatus = 1;
};

// std::expected with the error type fixed and a result that must not be dropped: a failure
// ignored is a failure reported as success.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT
};

// The result of an operation that yields nothing but may fail.
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{std::move(message), kind});
}

// An error of another layer passed up unchanged (its kind and details kept).
inline std::unexpected<Error> failWith(Error error) {
  return std::unexpected(std::move(error));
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
