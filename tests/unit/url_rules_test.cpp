// The HTTP layer's URL rules that need no server: loopback hosts and which redirect hops keep
// credentials.
#include "net/url_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvast::net {
namespace {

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

TEST(KeepsCredentials, SameOriginOrSubdomainAndTheUpgradeToHttpsOnly) {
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
    EXPECT_EQ(keepsCredentials(c.first, c.next), c.kept)
        << c.first.scheme << "://" << c.first.host << ":" << c.first.port << " -> " << c.next.scheme
        << "://" << c.next.host << ":" << c.next.port;
  }
}

}  // namespace
}  // namespace kelvast::net
