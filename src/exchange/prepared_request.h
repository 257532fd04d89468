// A saved request made ready to run: its placeholders replaced, once, and the decisions about
// method, headers, body and content type taken. A local run encodes and sends it; the trace shows
// it as it stands, so what the trace says was sent is what was sent.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvast::exchange {

// What a run sends as its body, decided by method and body mode: nothing for methods without a
// body and for mode "none", the form fields, or the raw body for "raw" and every other mode.
enum class BodyKind { None, FormData, UrlEncoded, Raw };

// A header or form field after substitution.
struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};

struct PreparedRequest {
  // Substituted, not trimmed. A blank one is refused by a local run; the service judges its own.
  std::string url;
  // One of GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS.
  std::string method;
  // Name to value; names exactly as typed (HTTP puts them into canonical form when sending), blank
  // ones left out, a later entry of the same name the winner.
  std::map<std::string, std::string> headers;
  BodyKind bodyKind = BodyKind::None;
  // The fields of a FormData or UrlEncoded body, blank names left out, in list order.
  std::vector<Field> fields;
  // The body of a Raw one.
  std::string body;
  // The Content-Type the run adds, as the trace shows it; empty when the headers name one or
  // there is no body. A multipart form adds its boundary to it when it is encoded.
  std::string contentType;
  // Limit on the whole exchange of a local run; zero for none.
  int64_t timeoutMs = 0;
};

}  // namespace kelvast::exchange
