// Errors travel up to main as values; main writes the message and exits with status 1.
#pragma once

#include <expected>
#include <string>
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

}  // namespace kelvast
