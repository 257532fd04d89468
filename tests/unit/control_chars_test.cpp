/*
 * Runs each string of one table through escapeControls in both its modes and through hasControls,
 * comparing the exact bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/control_chars.h"

namespace kelvast::text {
namespace {

struct EscapeCase {
  const char* name;
  std::string in;
  std::string all;   // ControlEscape::All
  std::string body;  // ControlEscape::Body
};

TEST(ControlChars, EscapesEveryControlOutsideWhatABodyKeeps) {
  // Body keeps tabs, \n and \r\n but escapes a lone \r. Literals are split after \x07 because a
  // following e would count as a hex digit, and the NUL case gives its length, 5, or the string
  // would end at the NUL.
  const EscapeCase cases[] = {
      {"plain text", "Users ä €", "Users ä €", "Users ä €"},
      {"title sequence",
       "\x1b]0;pwned\x07"
       "evil\x1b[2J",
       "\\x1b]0;pwned\\x07evil\\x1b[2J", "\\x1b]0;pwned\\x07evil\\x1b[2J"},
      {"line breaks", "a\r\nb\nc\rd", "a\\r\\nb\\nc\\rd", "a\r\nb\nc\\rd"},
      {"tab and NUL", std::string("a\tb\0c", 5), "a\\tb\\x00c", std::string("a\tb\\x00c")},
      {"DEL", "a\x7f", "a\\x7f", "a\\x7f"},
      {"C1 CSI",
       "a\xc2\x9b"
       "2J",
       "a\\u009b2J", "a\\u009b2J"},
      {"C1 bounds", "\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
      {"invalid bytes stay", "\x9b\xc2", "\x9b\xc2", "\x9b\xc2"},
      {"CR at the end", "a\r", "a\\r", "a\\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.in), c.all) << c.name;
    EXPECT_EQ(escapeControls(c.in, ControlEscape::Body), c.body) << c.name;
    // True exactly when the All form changes the text.
    EXPECT_EQ(hasControls(c.in), c.all != c.in) << c.name;
  }
}

}  // namespace
}  // namespace kelvast::text
