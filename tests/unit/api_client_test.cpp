#include <gtest/gtest.h>

#include "api/client.h"
#include "net/random.h"

namespace kelvast::api {
namespace {

TEST(ApiClient, NewClientDropsEveryTrailingSlash) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://h/", "https://h"},
      {"https://h//", "https://h"},
      {"https://h/prefix/", "https://h/prefix"},
      {"https://h", "https://h"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Client::NewClient(c.in, "t").BaseURL(), c.want) << c.in;
  }
}

TEST(ApiClient, RequireClientNeedsAStoredToken) {
  store::Config cfg;
  cfg.APIBase = "https://h/";
  auto none = requireClient(cfg);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "run `kelvast login` first");
  cfg.Token = " spaced ";
  auto some = requireClient(cfg);
  ASSERT_TRUE(some);
  EXPECT_EQ(some->Token(), " spaced ");  // neither trimmed nor validated
}

TEST(ApiClient, CollectionUploadLayout) {
  std::string body = buildCollectionUpload("b0undary", "ws1", "col.json", "{\"x\":1}\r\n");
  EXPECT_EQ(body,
            "--b0undary\r\n"
            "Content-Disposition: form-data; name=\"workspace\"\r\n"
            "\r\n"
            "ws1\r\n"
            "--b0undary\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"col.json\"\r\n"
            "Content-Type: application/octet-stream\r\n"
            "\r\n"
            "{\"x\":1}\r\n\r\n"
            "--b0undary--\r\n");
}

TEST(ApiClient, CollectionUploadFileNameCannotBreakItsHeader) {
  std::string body = buildCollectionUpload("b", "w", "a\"b\\c\r\nX-Evil: 1.json", "");
  EXPECT_NE(body.find("filename=\"a\\\"b\\\\c%0D%0AX-Evil: 1.json\"\r\n"), std::string::npos)
      << body;
  EXPECT_EQ(body.find("\r\nX-Evil"), std::string::npos);
}

TEST(ApiClient, BoundariesAreFreshLowerCaseHex) {
  auto a = net::newMultipartBoundary();
  auto b = net::newMultipartBoundary();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 60u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(ApiClient, UploadOfAMissingFileFailsBeforeAnyExchange) {
  // Port 1 on loopback refuses; the file error must come first.
  Client c = Client::NewClient("http://127.0.0.1:1", "t");
  auto r = c.ImportPostmanCollection("w", "/nonexistent/dir/col.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open /nonexistent/dir/col.json: no such file or directory");
}

}  // namespace
}  // namespace kelvast::api
