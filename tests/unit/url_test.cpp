// URL references as the trace writes them: what is written must read back as the same reference.
#include <gtest/gtest.h>

#include "report/url.h"

namespace kelvast::report {
namespace {

// Each row is parsed, written, then parsed and written again, which must change nothing. An input
// that needs escaping is rebuilt from its decoded path: "/%2Fevil.example/x y" holds
// "//evil.example/x y", which bare would read back as host evil.example, so "/." goes in front. An
// input already valid keeps its spelling.
TEST(URLReference, WrittenFormReadsBackUnchanged) {
  struct Case {
    const char* name;
    const char* in;
    const char* written;
  } cases[] = {
      {"escaped slash then a space: no authority appears", "/%2Fevil.example/x y",
       "/.//evil.example/x%20y"},
      {"escaped slash then non-ASCII", "/%2Fevil.example/\xc3\xa9", "/.//evil.example/%C3%A9"},
      {"scheme without authority", "http:/%2Fevil.example/x y", "http:/.//evil.example/x%20y"},
      {"three slashes of path", "/%2F%2Fa b", "/.///a%20b"},
      {"empty authority written, no dot needed", "http:///%2Fevil/x y", "http:////evil/x%20y"},
      {"escaped slash kept as spelled", "/%2Fevil.example/x", "/%2Fevil.example/x"},
      {"authority before a double slash", "http://h//x y", "http://h//x%20y"},
      {"IPv6 zone with non-ASCII", "http://[::1%25\xc3\xa9]/", "http://[::1%25%C3%A9]/"},
      {"IPv6 zone escaped non-ASCII", "http://[fe80::1%25%C3%A9x]:8080/p",
       "http://[fe80::1%25%C3%A9x]:8080/p"},
      {"IPv6 zone with a space", "http://[fe80::1%25en%200]/", "http://[fe80::1%25en%200]/"},
      {"IPv6 zone, plain", "http://[fe80::1%25en0]/p", "http://[fe80::1%25en0]/p"},
  };
  for (const auto& c : cases) {
    auto parsed = parseURLReference(c.in);
    // ASSERT rather than EXPECT, since the result is dereferenced next; a failure also skips the
    // remaining rows.
    ASSERT_TRUE(parsed) << c.name;
    const std::string written = parsed->toString();
    EXPECT_EQ(written, c.written) << c.name;
    auto again = parseURLReference(written);
    ASSERT_TRUE(again) << c.name << ": " << written;
    EXPECT_EQ(again->toString(), written) << c.name;
    // Comparing text is not enough: "//evil.example/x%20y" would rewrite to itself while its first
    // path segment had become the host.
    EXPECT_EQ(again->host, parsed->host) << c.name;
    EXPECT_EQ(again->scheme, parsed->scheme) << c.name;
  }
}

// A forbidden character is refused whether escaped or literal: %2F decodes to a slash, and %7C to
// the same bar that the last input spells out.
TEST(URLReference, ZoneRefusesWhatAHostCannotHold) {
  for (const char* in : {"http://[::1%25a%2Fb]/", "http://[::1%25a%7Cb]/", "http://[::1%25a|b]/"})
    EXPECT_FALSE(parseURLReference(in)) << in;
}

}  // namespace
}  // namespace kelvast::report
