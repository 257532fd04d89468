// The one thin HTTP layer over libcurl, shared by the service client and local runs. It owns the
// rules both need: verified TLS, redirects, proxies, canonical and legal header fields, gzip.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "net/pool.h"
#include "version.h"

namespace kelvast::net {

struct Request {
  std::string method;  // sent as given ("GET", "POST", ...)
  std::string url;
  // Header fields in the order set; names are put into canonical form when sent. A later field
  // of the same canonical name replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hasBody = false;  // a body is sent (with Content-Length, even when empty) only when true
  // Called now and then while the exchange is on its way (at least about once a second, more
  // often while data flows), from libcurl's progress callback; empty for none.
  std::function<void()> progress{};
};

struct HeaderField {
  std::string name;                 // canonical form
  std::vector<std::string> values;  // in arrival order
};

// How long the last exchange (the last hop of a redirect chain) took to reach each step, in
// milliseconds from its start, as libcurl measured it; a step that was not needed (the TLS
// handshake of plain HTTP, a lookup of a pinned address) reads as the step before it.
struct Timings {
  std::int64_t dnsMs = 0;
  std::int64_t connectMs = 0;
  std::int64_t tlsMs = 0;
  std::int64_t firstByteMs = 0;
  std::int64_t totalMs = 0;
};

struct Response {
  int status = 0;
  std::vector<HeaderField> headers;  // in order of each name's first arrival
  // The name of each field in arrival order, a name once per field: with headers, the fields as
  // they came. A field the layer removed from headers may still be named here.
  std::vector<std::string> fieldOrder;
  std::string body;  // gzip decoded when the layer asked for gzip itself; other codings as sent
  Timings timings{};
};

// One exchange with one server (each redirect hop is one), as the callers that log them see it.
struct ExchangeNote {
  std::string method;
  std::string url;    // as error messages show it, masked the same way
  int status = 0;     // 0 when no answer came
  std::string error;  // why no answer came; empty when one did
  std::chrono::milliseconds duration{0};
  std::uint64_t bodyBytes = 0;  // of the answer's body as received, before any decoding
};

// The note as one line without its line feed: "GET <url>: 200, 12 ms, 345 bytes", the error in
// place of the status when no answer came.
std::string describeExchange(const ExchangeNote& note);

struct Options {
  // Limit on the whole exchange (connect, send, redirects, reading the body); zero for none.
  std::chrono::milliseconds totalTimeout{0};
  // Limit on name lookup, TCP connect and the TLS handshake together.
  std::chrono::milliseconds connectTimeout{30000};
  // A limit that fired reads as "timed out after 5 s waiting for the response headers": the
  // limit in whole seconds (or in ms below a second or between them) and what was awaited (the
  // connection, the response headers, the body). Unset: "timed out after 5000 ms" and
  // "connection timed out after 30000 ms".
  bool nameTheWait = false;
  // Applied to every URL an error message shows, after the password of its user part has been
  // masked; for masking what only the caller knows to be secret. Empty: nothing more is masked.
  std::function<std::string(std::string_view)> redactURL{};
  // Fixed addresses as "host:port:address", used instead of a name lookup for that host and
  // port; lets tests reach a loopback server under any name.
  std::vector<std::string> pinnedAddresses{};
  // Most bytes a response body may hold, counted as it is decoded (a gzip body by what it
  // inflates to); the exchange stops as soon as a body passes it. Unset: what KELVAST_MAX_BODY
  // says, read when the client is made, else kDefaultMaxBody.
  std::optional<std::uint64_t> maxBody{};
  // Told of every exchange once it ends, answered or not; empty for none. The layer itself
  // never prints.
  std::function<void(const ExchangeNote&)> onExchange{};
  // Exchanges go over the pool's connections, on its thread, rather than over the client's own;
  // a request's progress callback then runs on that thread while send() waits. Clients that
  // share a pool should pin the same addresses: a connection is reused by host name and port.
  // Null: the client keeps connections of its own.
  std::shared_ptr<Pool> pool{};
};

// Without it an endless body would be read until the machine runs out of memory.
inline constexpr std::uint64_t kDefaultMaxBody = std::uint64_t{1} << 30;
inline constexpr const char* kMaxBodyVariable = "KELVAST_MAX_BODY";

// A size as KELVAST_MAX_BODY gives it: a number of bytes, or a number followed by K, M or G
// (powers of 1024, either case). Nothing else, and nothing past 2^64 - 1 bytes, is a size.
std::optional<std::uint64_t> parseByteSize(std::string_view text);

// A limit as a message names it: in MB from 1 MB up, in KB from 1 KB up, else in bytes; a
// fraction is cut to one decimal ("1.4 KB" for 1500 bytes), so "more than" it stays true.
std::string describeByteSize(std::uint64_t bytes);

// A limit as a message names it: "5 s" for whole seconds, else "500 ms".
std::string describeDuration(std::chrono::milliseconds limit);

// One client per command: it keeps one connection cache (its pool's, when given one), so
// consecutive exchanges reuse connections. Not thread-safe.
class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Sends the request, following redirects. Transport failures read like
  // `Get "https://host/path": <cause>`, the URL shown as urlForMessage (net/url_rules.h) shows it;
  // a body past the limit has the cause "response body too large (more than 1024 MB)". A URL
  // holding a C0 control character or DEL fails before anything is sent, as
  // `invalid URL "<URL>": control character`; a KELVAST_MAX_BODY that is not a size fails every
  // send, naming the variable.
  Result<Response> send(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "content-type" -> "Content-Type"; a name holding a character outside the token set is
// returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

// The User-Agent sent when the caller sets none.
inline constexpr std::string_view kDefaultUserAgent = kUserAgent;

}  // namespace kelvast::net
