// The HTTP layer's URL rules that need no server: escaping typed URLs, loopback hosts, which
// redirect hops keep credentials, host names beyond ASCII, and URLs in error messages.
#include "net/url_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace kelvast::net {
namespace {

TEST(Quote, EscapesControlCharactersAndBytesThatAreNotUtf8) {
  // The input with the NUL is given its length of 4, because a string_view made from the bare
  // literal would stop at the first byte and be empty.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain/ü/☃", "\"plain/ü/☃\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\r\n\t", "\"\\r\\n\\t\""},
      {std::string_view("\x00\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"\xc2\x85|\xc2\x9f", "\"\\u0085|\\u009f\""},  // C1 controls, valid UTF-8
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"\xc3", "\"\\xc3\""},                    // cut short
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote(c.in), c.out) << c.out;
}

TEST(URLForMessage, MasksRedactsCutsAndQuotes) {
  // Each search resumes where the last replacement was made. "[x]" does not contain the word, so
  // the loop moves on and ends.
  auto redactSecret = [](std::string_view url) {
    std::string out(url);
    for (auto at = out.find("secret"); at != std::string::npos; at = out.find("secret", at))
      out.replace(at, 6, "[x]");
    return out;
  };
  std::string pad(kShownURLLimit - std::string_view("http://h/").size(), 'a');
  // The limit counts the bytes of the URL before quoting, so escapes may make the shown text
  // longer. In "user:pw@h/x@y" the authority ends at the slash, and the later @ is ordinary path
  // text.
  struct Case {
    std::string name, url, shown;
    bool redact = false;
  } cases[] = {
      {"plain", "http://h/x?y=1", "\"http://h/x?y=1\""},
      {"password", "https://user:pw@h/x@y", "\"https://user:***@h/x@y\""},
      {"user without password", "https://user@h/", "\"https://user@h/\""},
      {"proxy without scheme", "user:pw@proxy:3128", "\"user:***@proxy:3128\""},
      {"control characters", "http://h/\x01\n", "\"http://h/\\x01\\n\""},
      {"hook", "http://u:secret@h/?k=secret", "\"http://u:***@h/?k=[x]\"", true},
      {"exactly the limit", "http://h/" + pad, "\"http://h/" + pad + "\""},
      {"one byte over", "http://h/" + pad + "b", "\"http://h/" + pad + "…\""},
      // The cut falls inside "é": the whole character goes.
      {"cut between bytes of a character", "http://h/" + pad.substr(1) + "é",
       "\"http://h/" + pad.substr(1) + "…\""},
      {"cut before escaping", "http://h/" + pad + "\x01\x01", "\"http://h/" + pad + "…\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Left empty unless the case asks for redaction, so urlForMessage must also work with a hook
    // that holds no function.
    std::function<std::string(std::string_view)> hook;
    if (c.redact) hook = redactSecret;
    EXPECT_EQ(urlForMessage(c.url, hook), c.shown);
  }
}

// The scheme and the user part are dropped. A missing port becomes 443 for https and 1080 for
// http, socks5h or no scheme at all.
TEST(ProxyAddress, HostAndPortAsTheConnectionGoes) {
  // The last @ ends the user part, so the password "p@ss:word" is not taken for a host. An IPv6
  // address keeps its brackets, and the colons inside them do not count as the start of a port.
  struct Case {
    std::string_view setting, address;
  } cases[] = {
      {"http://127.0.0.1:3128", "127.0.0.1:3128"},
      {"127.0.0.1:3128", "127.0.0.1:3128"},
      {"http://user:p@ss:word@proxy.corp:8080/", "proxy.corp:8080"},
      {"proxy.corp", "proxy.corp:1080"},
      {"http://proxy.corp/", "proxy.corp:1080"},
      {"socks5h://proxy.corp", "proxy.corp:1080"},
      {"https://proxy.corp", "proxy.corp:443"},
      {"HTTPS://proxy.corp:8443", "proxy.corp:8443"},
      {"http://[::1]:3128", "[::1]:3128"},
      {"http://u:p@[fe80::1]", "[fe80::1]:1080"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proxyAddress(c.setting), c.address) << c.setting;
}

// Adds escapes but does not repair or double them: "%2F" and even "%zz" stay as they are. The
// authority is copied unchanged, including its spaces, and a reference without a scheme is escaped
// as a path.
TEST(EscapeURLText, EncodesWhatCannotStandInAURL) {
  // The set of escaped characters depends on the part. Backquote and braces are escaped in the
  // path but kept in the query, while the fragment escapes the backquote and keeps the brace.
  // Spaces, control characters and non-ASCII bytes are escaped in all three.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"http://h/users/Jane Doe?q=hello world", "http://h/users/Jane%20Doe?q=hello%20world"},
      {"http://h/a%2Fb%zz%?x=%41 %", "http://h/a%2Fb%zz%?x=%41%20%"},  // escapes are kept
      {"http://h/ü?ü#ü", "http://h/%C3%BC?%C3%BC#%C3%BC"},
      {"http://h/\x01\x7f\xff", "http://h/%01%7F%FF"},
      {"http://h/\"<>`{}|^[]\\'", "http://h/%22%3C%3E%60%7B%7D|^[]\\'"},
      {"http://h/?\"<>`{}|'", "http://h/?%22%3C%3E`{}|'"},
      {"http://h/?a#b c`{", "http://h/?a#b%20c%60{"},
      // The authority is the host's business, not the path's.
      {"http://us er:p w@bü cher:80/a b", "http://us er:p w@bü cher:80/a%20b"},
      {"https://h", "https://h"},
      {"http://h?a b", "http://h?a%20b"},
      // References, as a Location holds them.
      {"/a b/../c?d e", "/a%20b/../c?d%20e"},
      {"//other host/x y", "//other host/x%20y"},
      {"landing page", "landing%20page"},
      {"mailto:a b", "mailto:a%20b"},
      {" http://h/", "%20http://h/"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escapeURLText(c.in), c.out) << c.in;
}

TEST(IsLoopbackHost, Table) {
  struct Case {
    std::string_view host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"localhost.", true},
      {"api.localhost", true},
      {"a.b.LOCALHOST", true},
      {".localhost", false},
      {"localhost.example", false},
      {"notlocalhost", false},
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"127.0.0.256", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"127.0.0", false},
      {"127.0.0.1.example", false},
      {"::1", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::0001]", true},
      {"[::1%25lo]", true},
      {"[::]", false},
      {"[::2]", false},
      {"[1::1]", false},
      {"[::ffff:127.0.0.1]", false},
      {"[:::1]", false},
      {"[0:0:0:0:0:0:0:0:1]", false},
      {"", false},
      {"example.invalid", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

// Scheme and port must match, and the next host must be the same or end in a dot and the first
// host. So api.h.example is accepted after h.example, but xh.example and the way back up to the
// parent are not.
TEST(KeepsCredentials, SameOriginOrSubdomainAndTheUpgradeToHttpsOnly) {
  // The one change of scheme accepted is http on port 80 to https on port 443 with the identical
  // host. A subdomain, or another port on either side, loses the credentials.
  struct Case {
    Origin first, next;
    bool kept;
  } cases[] = {
      {{"https", "h.example", 443}, {"https", "h.example", 443}, true},
      {{"https", "h.example", 443}, {"https", "api.h.example", 443}, true},
      {{"http", "h.example", 8080}, {"http", "a.b.h.example", 8080}, true},
      {{"https", "h.example", 443}, {"https", "xh.example", 443}, false},
      {{"https", "api.h.example", 443}, {"https", "h.example", 443}, false},
      {{"https", "h.example", 443}, {"http", "h.example", 80}, false},
      {{"https", "h.example", 443}, {"http", "h.example", 443}, false},
      {{"https", "h.example", 443}, {"https", "h.example", 8443}, false},
      {{"http", "h.example", 8080}, {"http", "h.example", 8081}, false},
      {{"http", "h.example", 80}, {"https", "h.example", 443}, true},
      {{"http", "h.example", 80}, {"https", "api.h.example", 443}, false},
      {{"http", "h.example", 80}, {"https", "h.example", 8443}, false},
      {{"http", "h.example", 8080}, {"https", "h.example", 443}, false},
      {{"http", "[::1]", 80}, {"http", "[::1]", 80}, true},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the message spells out both origins to show which hop failed.
    EXPECT_EQ(keepsCredentials(c.first, c.next), c.kept)
        << c.first.scheme << "://" << c.first.host << ":" << c.first.port << " -> " << c.next.scheme
        << "://" << c.next.host << ":" << c.next.port;
  }
}

// Conversion applies to names with non-ASCII characters, which are also put in lower case. A pure
// ASCII name comes back unchanged, capitals included.
TEST(AsciiHostName, ConvertsNamesBeyondAsciiAndRefusesInvalidOnes) {
  struct Case {
    std::string_view in, out;
  } good[] = {
      {"bücher.example", "xn--bcher-kva.example"},
      {"BÜCHER.Example", "xn--bcher-kva.example"},  // mapped to lower case
#ifndef _WIN32
      // Windows' own conversion follows the older, transitional rules: "fass" there.
      {"faß.example", "xn--fa-hia.example"},  // not the transitional "fass"
#endif
      {"日本語。jp", "xn--wgv71a119e.jp"},  // the ideographic full stop separates labels
      {"plain.example", "plain.example"},
      {"Plain.Example", "Plain.Example"},  // ASCII names are left to the resolver as they are
  };
  for (const auto& c : good) {
    auto r = asciiHostName(c.in);
    // Ends the test with the converter's own message, since the next line reads the value.
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message;
    EXPECT_EQ(*r, c.out);
  }
  // The message quotes the host as quote() would, so the stray byte appears as \xff, followed by
  // the reason.
  struct Bad {
    std::string_view in, error;
  } bad[] = {
      {"☃.example", "invalid host name \"☃.example\": string contains a disallowed character"},
      {"-bücher.example",
       "invalid host name \"-bücher.example\": string start/ends with forbidden hyphen"},
      {"b\xffr.example", "invalid host name \"b\\xffr.example\": string encoding error"},
  };
  for (const auto& c : bad) {
    auto r = asciiHostName(c.in);
#ifdef _WIN32
    // Windows' older rules allow symbols such as the snowman, and word their reasons themselves.
    if (c.in.starts_with("☃")) continue;
    ASSERT_FALSE(r.has_value()) << c.in;
    if (c.in.starts_with("-")) {
      EXPECT_EQ(r.error().message, c.error);
    } else {
      // "invalid host name " and the opening quote fill the first 19 bytes, so the search from 20
      // starts inside the name and finds the ": " after its closing quote. Only the text up to
      // there is compared, and the system's own reason may follow.
      EXPECT_TRUE(r.error().message.starts_with(c.error.substr(0, c.error.find(": ", 20) + 2)))
          << r.error().message;
    }
#else
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().message, c.error);
#endif
  }
}

}  // namespace
}  // namespace kelvast::net
