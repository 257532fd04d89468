// What the harnesses share: checks that name the broken property and stop the run (libFuzzer
// then keeps the input as a crash file), and a reader that cuts one input into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvast::fuzz {

// Prints where and what failed, both sides shown with unprintable bytes escaped, then aborts.
[[noreturn]] void fail(const char* file, int line, std::string_view what, std::string_view left,
                       std::string_view right);

// Bytes as a C string literal would spell them, for failure reports.
std::string printable(std::string_view bytes);

// Sends standard output to a file in memory from now on, so that what the printing functions
// write can be compared with their formatting twins.
void captureStdout();
// What was written to standard output since the last call; the file is emptied.
std::string takeStdout();

// The input as text.
inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Cuts an input at a separator byte. The last piece runs to the end of the input; pieces asked
// for past it are empty.
class Pieces {
 public:
  Pieces(std::string_view input, char separator) : rest_(input), separator_(separator) {}

  bool done() const { return done_; }
  std::string_view next() {
    if (done_) return {};
    size_t at = rest_.find(separator_);
    std::string_view piece = rest_.substr(0, at);
    if (at == std::string_view::npos) {
      done_ = true;
      rest_ = {};
    } else {
      rest_.remove_prefix(at + 1);
    }
    return piece;
  }
  // Every piece left.
  std::vector<std::string> all() {
    std::vector<std::string> out;
    while (!done_)
      out.emplace_back(next());
    return out;
  }

 private:
  std::string_view rest_;
  char separator_;
  bool done_ = false;
};

}  // namespace kelvast::fuzz

#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) ::kelvast::fuzz::fail(__FILE__, __LINE__, #cond, {}, {}); \
  } while (0)

// Both sides are converted to std::string_view for the report.
#define FUZZ_CHECK_EQ(a, b)                                                               \
  do {                                                                                    \
    const auto& fuzzLeft = (a);                                                           \
    const auto& fuzzRight = (b);                                                          \
    if (!(fuzzLeft == fuzzRight)) {                                                       \
      ::kelvast::fuzz::fail(__FILE__, __LINE__, #a " == " #b, std::string_view(fuzzLeft), \
                            std::string_view(fuzzRight));                                 \
    }                                                                                     \
  } while (0)
