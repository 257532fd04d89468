// The text of the waiting line, fitted to the terminal's width.
#include <gtest/gtest.h>

#include "cli/waiting_line.h"

namespace kelvast::cli {
namespace {

using std::chrono::milliseconds;

TEST(WaitingLine, Text) {
  struct Case {
    const char* what;
    long long ms;
    int columns;
    const char* expected;
  };
  const Case cases[] = {
      {"https://api.example.test/v1", 3250, 0,
       "waiting for https://api.example.test/v1 \u2026 3.2 s"},
      {"https://api.example.test/v1", 1000, 80,
       "waiting for https://api.example.test/v1 \u2026 1.0 s"},
      {"https://api.example.test/v1", 12345, 80,
       "waiting for https://api.example.test/v1 \u2026 12.3 s"},
      // One column is left free: a line that fills the last one wraps on some terminals.
      {"https://api.example.test/v1", 3200, 48,
       "waiting for https://api.example.test/v1 \u2026 3.2 s"},
      {"https://api.example.test/v1", 3200, 47,
       "waiting for https://api.example.test/\u2026 \u2026 3.2 s"},
      // Characters, not bytes, are counted.
      {"https://b\u00fccher.test/\u00e9\u00e9\u00e9\u00e9", 3200, 42,
       "waiting for https://b\u00fccher.test/\u2026 \u2026 3.2 s"},
      {"https://api.example.test/v1", 3200, 12, "waiting for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns");
    EXPECT_EQ(WaitingLine::text(c.what, milliseconds(c.ms), c.columns), c.expected);
  }
}

}  // namespace
}  // namespace kelvast::cli
