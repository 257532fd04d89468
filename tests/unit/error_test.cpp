// The cause part of error messages built from a library's or the system's text.
#include <gtest/gtest.h>

#include <string_view>

#include "error.h"

namespace kelvast {
namespace {

// At most the first letter changes: in "Recv failure: Connection reset by peer" the second capital
// stays. A first word with further capitals or digits, such as OpenSSL, I/O or X509, is kept as a
// name, while a lone "A" is lowered. "Schannel" looks like an ordinary word and is kept all the
// same, so capitals alone don't decide it. White space at the end is dropped, including "\r\n",
// and empty text stays empty.
TEST(ErrorCause, SentencesStartLowerCaseNamesStayAsWritten) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"Connection refused", "connection refused"},
      {"Couldn't resolve host name", "couldn't resolve host name"},
      {"Recv failure: Connection reset by peer", "recv failure: Connection reset by peer"},
      {"A libcurl function was given a bad argument",
       "a libcurl function was given a bad argument"},
      {"Interrupted", "interrupted"},
      {"Permission denied\n", "permission denied"},
      {"OpenSSL/3.0.19: error:0A000086:SSL routines::certificate verify failed",
       "OpenSSL/3.0.19: error:0A000086:SSL routines::certificate verify failed"},
      {"SSL certificate problem: unable to get local issuer certificate",
       "SSL certificate problem: unable to get local issuer certificate"},
      {"GnuTLS recv error (-110)", "GnuTLS recv error (-110)"},
      {"Schannel: failed to receive handshake", "Schannel: failed to receive handshake"},
      {"I/O error", "I/O error"},
      {"X509 lookup failed", "X509 lookup failed"},
      {"HTTP/2 stream 1 was reset", "HTTP/2 stream 1 was reset"},
      {"already lower case \r\n", "already lower case"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorCause(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelvast
