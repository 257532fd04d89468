#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "net/gzip.h"
#include "net/pool_driver.h"
#include "net/url_rules.h"
#include "os/files.h"
#include "os/memory.h"
#include "os/network.h"
#include "os/tls.h"

namespace kelvast::net {

namespace {

using Clock = std::chrono::steady_clock;

// Errors inside the layer carry bare causes; send() puts method and URL before them.

constexpr int kMaxRedirects = 10;
// No server takes a request line this long; when libcurl cannot take a URL that long either,
// its length is the reason, whatever libcurl's own limit is.
constexpr std::size_t kLongURL = 64u << 10;
// A Content-Length is only a hint for reserving memory; a bogus huge one must not allocate.
constexpr std::uint64_t kMaxReserve = 64u << 20;
// All header lines of one hop together, trailers included; below libcurl's own limit on the
// whole, so that the message is the same whichever libcurl is in use.
constexpr std::size_t kMaxHeaderBytes = 256u << 10;
constexpr std::string_view kHeaderTooLarge = "response header too large";
// libcurl's receive buffer (16 KB unless told), allocated once per handle and touched only as
// far as a read fills it.
constexpr long kReadBufferSize = 512L << 10;

std::string bodyTooLarge(std::uint64_t limit) {
  return "response body too large (more than " + describeByteSize(limit) + ")";
}

// Read once per client rather than per exchange or chunk; a command makes a client or two.
Result<std::uint64_t> maxBodyFromEnvironment() {
  auto value = os::environmentValue(kMaxBodyVariable);
  if (!value || value->empty()) return kDefaultMaxBody;
  if (auto size = parseByteSize(*value)) return *size;
  return fail(std::string(kMaxBodyVariable) + " is not a size: " + quote(*value) +
              " (give a number of bytes, or one followed by K, M or G, such as 512M)");
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = asciiLower(c);
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool isToken(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, isTokenChar);
}

// Control characters other than tab would let a value end the line or the header block early.
bool isValidFieldValue(std::string_view v) {
  return std::ranges::none_of(v, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// Percent-encoding a line break or a NUL would send a request that nobody wrote: a URL holding
// one is a mistake (a pasted line end, a placeholder's value) or an attack, never an address.
bool hasControlCharacter(std::string_view url) {
  return std::ranges::any_of(url, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// "POST" -> "Post", as transport errors name the method.
std::string errorOp(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op = asciiLower(method);
  op[0] = asciiUpper(op[0]);
  return op;
}

std::string envAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto v = os::environmentValue(name); v && !v->empty()) return *v;
  }
  return {};
}

// Owns one parsed URL; redirects resolve against it.
class URL {
 public:
  URL() : h_(curl_url()) {}
  URL(const URL& other) : h_(curl_url_dup(other.h_)) {}
  URL(URL&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  URL& operator=(URL other) {
    std::swap(h_, other.h_);
    return *this;
  }
  ~URL() { curl_url_cleanup(h_); }

  // The path is kept as given: dot segments reach the server unchanged. What cannot stand in a
  // URL (a space a placeholder brought in) is percent-encoded first, as browsers do.
  static Result<URL> parse(const std::string& text) {
    URL url;
    if (url.h_ == nullptr) return fail(ErrorKind::Network, "out of memory");
    std::string escaped = escapeURLText(text);
    CURLUcode rc = curl_url_set(url.h_, CURLUPART_URL, escaped.c_str(),
                                CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
      if (isTooLong(rc, escaped)) return fail("URL too long");
      return fail("invalid URL: " + errorCause(curl_url_strerror(rc)));
    }
    if (auto bad = url.checkScheme(); !bad.empty()) return fail(std::move(bad));
    return url;
  }

  // A Location may be relative to this URL; servers send them loosely encoded, as browsers take.
  // `show` renders the reference for the error message.
  template <class Show>
  Result<URL> resolve(const std::string& reference, const Show& show) const {
    URL next(*this);
    std::string escaped = escapeURLText(reference);
    CURLUcode rc = curl_url_set(next.h_, CURLUPART_URL, escaped.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
      return fail(
          ErrorKind::Network,
          "failed to parse Location header " + show(reference) + ": " +
              (isTooLong(rc, escaped) ? "URL too long" : errorCause(curl_url_strerror(rc))));
    }
    if (auto bad = next.checkScheme(); !bad.empty())
      return fail(ErrorKind::Network, std::move(bad));
    return next;
  }

  // libcurl's own conversion of a name beyond ASCII depends on the locale and on how libcurl was
  // built; converting here sends the same name to the resolver, the proxy and the Host field.
  Result<void> useAsciiHost() {
    std::string name = part(CURLUPART_HOST);
    auto ascii = asciiHostName(name);
    if (!ascii) return failWith(std::move(ascii.error()));
    if (*ascii != name && curl_url_set(h_, CURLUPART_HOST, ascii->c_str(), 0) != CURLUE_OK) {
      return fail("invalid host name " + quote(name));
    }
    return {};
  }

  std::string text() const { return part(CURLUPART_URL); }
  std::string scheme() const { return asciiLower(part(CURLUPART_SCHEME)); }
  std::string host() const { return asciiLower(part(CURLUPART_HOST)); }
  // Host with the effective port, for telling whether two URLs name the same server.
  std::string authority() const {
    std::string port;
    char* p = nullptr;
    if (curl_url_get(h_, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK && p != nullptr) {
      port = p;
      curl_free(p);
    }
    return host() + ":" + port;
  }
  Origin origin() const {
    int port = 0;
    char* p = nullptr;
    if (curl_url_get(h_, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK && p != nullptr) {
      port = std::atoi(p);
      curl_free(p);
    }
    return {scheme(), host(), port};
  }

 private:
  std::string part(CURLUPart which) const {
    char* p = nullptr;
    if (curl_url_get(h_, which, &p, 0) != CURLUE_OK || p == nullptr) return {};
    std::string s(p);
    curl_free(p);
    return s;
  }

  static bool isTooLong(CURLUcode rc, std::string_view url) {
    bool tooLarge = rc == CURLUE_MALFORMED_INPUT;
#if LIBCURL_VERSION_NUM >= 0x080600
    tooLarge = tooLarge || rc == CURLUE_TOO_LARGE;
#endif
    return tooLarge && url.size() > kLongURL;
  }

  std::string checkScheme() const {
    std::string s = scheme();
    if (s == "http" || s == "https") return {};
    return "unsupported protocol scheme " + quote(s);
  }

  CURLU* h_;
};

// The proxy for a request to this origin, from the environment. This machine is never reached
// through a proxy, whatever NO_PROXY says: a proxy elsewhere could not reach it. libcurl applies
// NO_PROXY to the other hosts.
std::string proxyFor(const Origin& origin) {
  if (isLoopbackHost(origin.host)) return {};
  return origin.scheme == "https" ? envAny("HTTPS_PROXY", "https_proxy")
                                  : envAny("HTTP_PROXY", "http_proxy");
}

// Checked here because libcurl's message for an unknown scheme would show the setting as it
// is, password included. A setting without a scheme means http.
bool isSupportedProxy(std::string_view proxy) {
  auto sep = proxy.find("://");
  if (sep == std::string_view::npos) return true;
  static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                  "socks4a", "socks5", "socks5h"};
  return std::ranges::find(kSchemes, asciiLower(proxy.substr(0, sep))) != std::end(kSchemes);
}

bool isSensitiveOnRedirect(std::string_view canonicalName) {
  static constexpr std::string_view kNames[] = {"Authorization",    "Proxy-Authorization",
                                                "Cookie",           "Cookie2",
                                                "Www-Authenticate", "Proxy-Authenticate"};
  return std::ranges::find(kNames, canonicalName) != std::end(kNames);
}

struct Field {
  std::string name;  // canonical
  std::string value;
};

const Field* findField(const std::vector<Field>& fields, std::string_view name) {
  auto it = std::ranges::find(fields, name, &Field::name);
  return it == fields.end() ? nullptr : &*it;
}

// Checks and canonicalises the caller's fields; a later field of the same name wins.
Result<std::vector<Field>> prepareFields(const Request& request) {
  std::vector<Field> fields;
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return fail("invalid header field name " + quote(name));
    std::string canonical = canonicalHeaderKey(name);
    if (!isValidFieldValue(value)) {
      return fail("invalid header field value for " + quote(canonical));
    }
    // The layer declares the body length itself and never sends a body in chunks.
    if (canonical == "Content-Length" || canonical == "Transfer-Encoding") continue;
    auto it = std::ranges::find(fields, canonical, &Field::name);
    if (it != fields.end()) {
      it->value = value;
    } else {
      fields.push_back({std::move(canonical), value});
    }
  }
  return fields;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next != nullptr) {
    // The head stays the same once the list exists: hand it over without freeing it.
    static_cast<void>(list.release());
    list.reset(next);
  }
}

// What one hop of an exchange sends.
struct Hop {
  std::string url;
  std::string method;
  const std::string* body = nullptr;  // null: no body
  const std::vector<Field>* fields = nullptr;
  long timeoutMs = 0;  // 0: none
  std::string proxy;   // empty: none
  const std::function<void()>* progress = nullptr;
};

void removeHeader(std::vector<HeaderField>& headers, std::string_view name) {
  std::erase_if(headers, [&](const HeaderField& h) { return h.name == name; });
}

const HeaderField* findHeader(const std::vector<HeaderField>& headers, std::string_view name) {
  auto it = std::ranges::find(headers, name, &HeaderField::name);
  return it == headers.end() ? nullptr : &*it;
}

bool hasHeader(const std::vector<HeaderField>& headers, std::string_view name) {
  return findHeader(headers, name) != nullptr;
}

// True when the body is coded with gzip and nothing else; "x-gzip" is gzip's old name.
bool isGzipOnly(const std::vector<HeaderField>& headers) {
  const HeaderField* field = findHeader(headers, "Content-Encoding");
  if (field == nullptr) return false;
  int gzip = 0;
  for (std::string_view value : field->values) {
    while (!value.empty()) {
      auto comma = value.find(',');
      std::string_view coding = trimBlanks(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      if (coding.empty() || equalsIgnoreCase(coding, "identity")) continue;
      if (!equalsIgnoreCase(coding, "gzip") && !equalsIgnoreCase(coding, "x-gzip")) return false;
      ++gzip;
    }
  }
  return gzip == 1;
}

// "HTTP/1.1 302 Found" -> 302.
int statusOf(std::string_view statusLine) {
  int status = 0;
  auto space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  std::from_chars(statusLine.data() + space + 1, statusLine.data() + statusLine.size(), status);
  return status;
}

// Quotes a text from a server for a message, cut where it would swamp the message.
std::string quoteCut(std::string_view s) {
  constexpr std::size_t kShown = 64;
  if (s.size() <= kShown) return quote(s);
  std::string out = quote(s.substr(0, kShown));
  out.insert(out.size() - 1, "…");
  return out;
}

// Leaves one Content-Length, or says why the body's length is ambiguous: lengths that differ
// (in several fields or a list in one) or do not fit a 64-bit length are a request-smuggling
// shape, so the reply is refused rather than read one way or another.
std::string checkContentLength(std::vector<HeaderField>& headers) {
  auto it = std::ranges::find(headers, "Content-Length", &HeaderField::name);
  if (it == headers.end()) return {};
  std::string_view first;
  std::uint64_t length = 0;
  for (std::string_view value : it->values) {
    for (std::size_t start = 0;;) {
      auto comma = value.find(',', start);
      std::string_view part = trimBlanks(value.substr(start, comma - start));
      bool digits =
          !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
      if (!digits) return "response has an invalid Content-Length " + quoteCut(part);
      std::uint64_t n = 0;
      auto ec = std::from_chars(part.data(), part.data() + part.size(), n).ec;
      if (ec != std::errc() || n > static_cast<std::uint64_t>(INT64_MAX)) {
        return "response has an out-of-range Content-Length " + quoteCut(part);
      }
      if (first.empty()) {
        first = part;
        length = n;
      } else if (n != length) {
        return "response has conflicting Content-Length values " + quoteCut(first) + " and " +
               quoteCut(part);
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  it->values = {std::string(first)};
  return {};
}

// A redirect send() follows; nobody reads its body.
bool isFollowed(int status, const std::vector<HeaderField>& headers) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return false;
  }
  const HeaderField* location = findHeader(headers, "Location");
  return location != nullptr && !location->values.front().empty();
}

// Collects one hop's response as curl hands it over.
// libcurl's progress callback: hands over to the caller's, and never stops the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  (*static_cast<const std::function<void()>*>(user))();
  return 0;
}

struct Transfer {
  Response response;
  bool noBody = false;
  bool askedGzip = false;
  int status = 0;
  // The blank line after the fields has passed: field lines from now on are trailers.
  bool headerDone = false;
  std::size_t headerBytes = 0;
  std::size_t lastField = SIZE_MAX;
  std::optional<GzipDecoder> gzip;  // set while a gzip body is decoded
  std::uint64_t maxBody = kDefaultMaxBody;
  std::optional<Error> failure;  // why a callback stopped the transfer

  // False stops the transfer, with the reason in failure.
  bool addHeader(std::string_view line) {
    line = trimBlanks(line.substr(0, line.find_last_not_of("\r\n") + 1));
    if (line.starts_with("HTTP/")) {
      // Interim (1xx) responses come first; only the last status line's fields count.
      response.headers.clear();
      response.fieldOrder.clear();
      response.body.clear();
      lastField = SIZE_MAX;
      headerDone = false;
      status = statusOf(line);
      gzip.reset();
      return true;
    }
    if (headerDone) return true;  // trailers are no part of the header section
    if (line.empty()) return endHeader();
    auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return true;  // HTTP/2 pseudo-header, junk
    std::string name = canonicalHeaderKey(trimBlanks(line.substr(0, colon)));
    std::string_view value = trimBlanks(line.substr(colon + 1));
    auto& headers = response.headers;
    auto it = std::ranges::find(headers, name, &HeaderField::name);
    if (it == headers.end()) {
      headers.push_back({name, {}});
      it = headers.end() - 1;
    }
    it->values.emplace_back(value);
    response.fieldOrder.push_back(it->name);
    lastField = static_cast<std::size_t>(it - headers.begin());
    if (name == "Content-Length" && !noBody) {
      std::uint64_t length = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size()) {
        std::string& body = response.body;
        body.reserve(static_cast<std::size_t>(std::min({length, kMaxReserve, maxBody})));
        // A large body is written once from start to end: large pages spare most of its faults.
        os::adviseLargeWrite(body.data(), body.capacity());
      }
    }
    return true;
  }

  // At the blank line: refuses an ambiguous length, and leaves the header section as the client
  // took it, without the framing the transfer itself used up; sets up gzip decoding.
  bool endHeader() {
    headerDone = true;
    auto& headers = response.headers;
    if (status >= 200) {
      if (std::string bad = checkContentLength(headers); !bad.empty()) {
        failure = Error{std::move(bad), ErrorKind::Network};
        return false;
      }
    }
    if (hasHeader(headers, "Transfer-Encoding")) {
      // The chunks delimited the body; a length beside them was not used.
      removeHeader(headers, "Transfer-Encoding");
      removeHeader(headers, "Content-Length");
    }
    removeHeader(headers, "Trailer");
    if (askedGzip && isGzipOnly(headers) && !isFollowed(status, headers)) {
      // Decoded here, so neither the coding nor the coded length describes the body any more.
      removeHeader(headers, "Content-Encoding");
      removeHeader(headers, "Content-Length");
      gzip.emplace(maxBody);
    }
    return true;
  }

  // Old servers fold long values onto lines that start with white space.
  bool continuesField(std::string_view line) {
    if (line.empty() || (line[0] != ' ' && line[0] != '\t') || lastField == SIZE_MAX) return false;
    std::string_view more = trimBlanks(line);
    if (!more.empty() && !headerDone) {
      std::string& value = response.headers[lastField].values.back();
      value += ' ';
      value += more;
    }
    return true;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    self->headerBytes += line.size();
    if (self->headerBytes > kMaxHeaderBytes) {
      self->failure = Error{std::string(kHeaderTooLarge), ErrorKind::Network};
      return 0;
    }
    if (!self->continuesField(line) && !self->addHeader(line)) return 0;
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view piece(data, size * count);
    std::string& body = self->response.body;
    if (!self->gzip) {
      if (piece.size() > self->maxBody - body.size()) {
        self->failure = Error{bodyTooLarge(self->maxBody), ErrorKind::TooLarge};
        return 0;
      }
      body.append(piece);
    } else if (auto decoded = self->gzip->feed(piece, body); !decoded) {
      self->failure = self->gzip->overLimit()
                          ? Error{bodyTooLarge(self->maxBody), ErrorKind::TooLarge}
                          : std::move(decoded.error());
      return 0;  // no use reading the rest
    }
    return size * count;
  }
};

}  // namespace

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::uint64_t> parseByteSize(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (asciiLower(text.back())) {
      case 'k':
        unit = std::uint64_t{1} << 10;
        break;
      case 'm':
        unit = std::uint64_t{1} << 20;
        break;
      case 'g':
        unit = std::uint64_t{1} << 30;
        break;
      default:
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n > UINT64_MAX / unit) {
    return std::nullopt;
  }
  return n * unit;
}

std::string describeByteSize(std::uint64_t bytes) {
  constexpr std::uint64_t kKB = std::uint64_t{1} << 10;
  constexpr std::uint64_t kMB = std::uint64_t{1} << 20;
  if (bytes < kKB) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  std::uint64_t unit = bytes < kMB ? kKB : kMB;
  std::string out = std::to_string(bytes / unit);
  if (std::uint64_t tenths = bytes % unit * 10 / unit; tenths > 0) {
    out += '.';
    out += static_cast<char>('0' + tenths);
  }
  return out + (unit == kKB ? " KB" : " MB");
}

std::string canonicalHeaderKey(std::string_view name) {
  if (!std::ranges::all_of(name, isTokenChar)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? asciiUpper(c) : asciiLower(c);
    upper = c == '-';
  }
  return out;
}

struct Client::Impl {
  Options options;
  Result<std::uint64_t> maxBody;
  CURL* easy = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Slist pinned;  // options.pinnedAddresses for libcurl

  explicit Impl(Options o)
      : options(std::move(o)),
        maxBody(options.maxBody ? Result<std::uint64_t>(*options.maxBody)
                                : maxBodyFromEnvironment()) {
    initCurlOnce();
    easy = curl_easy_init();
    for (const std::string& entry : options.pinnedAddresses)
      append(pinned, entry);
  }
  ~Impl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  Result<Response> exchange(const Hop& hop, Clock::time_point deadline);
  Result<void> configure(const Hop& hop, Transfer& transfer, Slist& headerLines, bool& askedGzip);
  Error describe(CURLcode rc, const Hop& hop, const Transfer& transfer,
                 Clock::time_point deadline) const;
  std::string describeCause(CURLcode rc, const Hop& hop, const Transfer& transfer,
                            Clock::time_point deadline) const;
  // What an exchange that ran out of time was waiting for.
  std::string awaited(const Transfer& transfer) const;
  Timings timings() const;
  std::string showURL(std::string_view url) const { return urlForMessage(url, options.redactURL); }
  void note(const Hop& hop, const Result<Response>& response, Clock::duration took) const;
};

namespace {
template <class T>
void setopt(CURL* easy, CURLoption option, T value) {
  curl_easy_setopt(easy, option, value);
}

CURLcode installRootStore(CURL*, void* sslContext, void* store) {
  os::installRootStore(sslContext, store);
  return CURLE_OK;
}

// Hands the handle what the platform's TLS needs to check the server and a proxy.
Result<void> useTlsTrust(CURL* easy, bool forTls) {
  auto trust = os::tlsTrust(forTls);
  if (!trust) return failWith(std::move(trust.error()));
  if (trust->revocationBestEffort) {
    setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    setopt(easy, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
  if (trust->pemRoots) {
    // Copied by libcurl, so the bytes are never written through the pointer.
    curl_blob blob{const_cast<char*>(trust->pemRoots->data()), trust->pemRoots->size(),
                   CURL_BLOB_COPY};
    for (auto [fileOption, blobOption] :
         {std::pair{CURLOPT_CAINFO, CURLOPT_CAINFO_BLOB},
          std::pair{CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAINFO_BLOB}}) {
      setopt(easy, fileOption, static_cast<const char*>(nullptr));
      setopt(easy, blobOption, &blob);
    }
  }
  if (trust->rootStore != nullptr) {
    // libcurl would read its built-in locations (Debian's build has a file and a folder) into
    // every context before using ours, and keep a store of its own per handle.
    for (CURLoption option :
         {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
      setopt(easy, option, static_cast<const char*>(nullptr));
    }
    setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installRootStore) != CURLE_OK) {
      return fail(
          ErrorKind::Network,
          "this libcurl cannot be given trusted certificates: it is not built with OpenSSL");
    }
    setopt(easy, CURLOPT_SSL_CTX_DATA, trust->rootStore);
  }
  return {};
}
}  // namespace

Result<void> Client::Impl::configure(const Hop& hop, Transfer& transfer, Slist& headerLines,
                                     bool& askedGzip) {
  // A reset keeps the connection cache but drops every option of the previous exchange.
  curl_easy_reset(easy);
  errorBuffer[0] = '\0';
  setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  // A large reply (a list of a thousand requests, a body of megabytes) is read in a few large
  // reads rather than in 16 KB ones, each a system call and a turn of libcurl's wait loop.
  setopt(easy, CURLOPT_BUFFERSIZE, kReadBufferSize);
  setopt(easy, CURLOPT_NOSIGNAL, 1L);
  setopt(easy, CURLOPT_URL, hop.url.c_str());
  setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  setopt(easy, CURLOPT_TIMEOUT_MS, hop.timeoutMs);

  // The floor would otherwise come from the OpenSSL configuration of whatever machine this runs on.
  setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  setopt(easy, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));

  if (pinned) setopt(easy, CURLOPT_RESOLVE, pinned.get());

  // Set explicitly every time: libcurl alone would skip upper-case HTTP_PROXY and read ALL_PROXY.
  bool tls =
      asciiLower(hop.url).starts_with("https://") || asciiLower(hop.proxy).starts_with("https://");
  if (auto trusted = useTlsTrust(easy, tls); !trusted) return trusted;
  std::string noProxy = envAny("NO_PROXY", "no_proxy");
  setopt(easy, CURLOPT_PROXY, hop.proxy.c_str());
  setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
  setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  const std::vector<Field>& fields = *hop.fields;
  bool head = hop.method == "HEAD";
  if (head) {
    setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (hop.body != nullptr) {
    setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    setopt(easy, CURLOPT_POSTFIELDS, hop.body->data());
    if (hop.method != "POST") setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else {
    setopt(easy, CURLOPT_HTTPGET, 1L);
    if (hop.method != "GET") setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  askedGzip = !head && findField(fields, "Accept-Encoding") == nullptr &&
              findField(fields, "Range") == nullptr;
  if (askedGzip) setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  // The layer decodes gzip itself, and only when it asked for it; any other coding reaches the
  // caller as it came.
  setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);

  for (const Field& f : fields) {
    // Blanks around a value are not part of it in HTTP. "Name:" would tell libcurl to remove
    // the field; "Name;" sends it with an empty value.
    std::string_view value = trimBlanks(f.value);
    append(headerLines, value.empty() ? f.name + ";" : f.name + ": " + std::string(value));
  }
  if (findField(fields, "User-Agent") == nullptr) {
    append(headerLines, "User-Agent: " + std::string(kDefaultUserAgent));
  }
  // libcurl adds these on its own; the server should see only what the caller asked for.
  if (findField(fields, "Accept") == nullptr) append(headerLines, "Accept:");
  if (findField(fields, "Expect") == nullptr) append(headerLines, "Expect:");
  if (findField(fields, "Proxy-Connection") == nullptr) append(headerLines, "Proxy-Connection:");
  if (hop.body != nullptr && !head && findField(fields, "Content-Type") == nullptr) {
    append(headerLines, "Content-Type:");
  }
  setopt(easy, CURLOPT_HTTPHEADER, headerLines.get());

  transfer.noBody = head;
  setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  setopt(easy, CURLOPT_HEADERDATA, &transfer);
  setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  setopt(easy, CURLOPT_WRITEDATA, &transfer);
  if (hop.progress != nullptr && *hop.progress) {
    setopt(easy, CURLOPT_NOPROGRESS, 0L);
    setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    setopt(easy, CURLOPT_XFERINFODATA, hop.progress);
  }
  return {};
}

Error Client::Impl::describe(CURLcode rc, const Hop& hop, const Transfer& transfer,
                             Clock::time_point deadline) const {
  return Error{describeCause(rc, hop, transfer, deadline),
               rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Network};
}

std::string Client::Impl::awaited(const Transfer& transfer) const {
  if (transfer.headerDone) return "the body";
  if (transfer.status != 0) return "the response headers";
  curl_off_t connected = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
  // Over TLS the connection is there for the request only once the handshake is done.
  curl_off_t handshake = 0;
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshake);
  char* scheme = nullptr;
  curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
  const bool tls = scheme != nullptr && asciiLower(scheme) == "https";
  if (connected == 0 || (tls && handshake == 0)) return "the connection";
  return "the response headers";
}

Timings Client::Impl::timings() const {
  auto at = [this](CURLINFO info) {
    curl_off_t us = 0;
    curl_easy_getinfo(easy, info, &us);
    return static_cast<std::int64_t>(us / 1000);
  };
  Timings t;
  t.dnsMs = at(CURLINFO_NAMELOOKUP_TIME_T);
  t.connectMs = std::max(t.dnsMs, at(CURLINFO_CONNECT_TIME_T));
  t.tlsMs = std::max(t.connectMs, at(CURLINFO_APPCONNECT_TIME_T));
  t.firstByteMs = std::max(t.tlsMs, at(CURLINFO_STARTTRANSFER_TIME_T));
  t.totalMs = std::max(t.firstByteMs, at(CURLINFO_TOTAL_TIME_T));
  return t;
}

std::string describeDuration(std::chrono::milliseconds limit) {
  if (limit.count() >= 1000 && limit.count() % 1000 == 0) {
    return std::to_string(limit.count() / 1000) + " s";
  }
  return std::to_string(limit.count()) + " ms";
}

std::string Client::Impl::describeCause(CURLcode rc, const Hop& hop, const Transfer& transfer,
                                        Clock::time_point deadline) const {
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // libcurl's own text carries the measured milliseconds; the configured limit reads better.
    // The whole-exchange limit is the one that fired when it was the tighter one for this hop,
    // or when its deadline has (within libcurl's millisecond rounding) passed.
    bool wholeExchange =
        hop.timeoutMs > 0 && (hop.timeoutMs <= options.connectTimeout.count() ||
                              Clock::now() + std::chrono::milliseconds(5) >= deadline);
    if (options.nameTheWait) {
      return "timed out after " +
             describeDuration(wholeExchange ? options.totalTimeout : options.connectTimeout) +
             " waiting for " + (wholeExchange ? awaited(transfer) : "the connection");
    }
    if (wholeExchange) {
      return "timed out after " + std::to_string(options.totalTimeout.count()) + " ms";
    }
    return "connection timed out after " + std::to_string(options.connectTimeout.count()) + " ms";
  }
  // Out of descriptors, libcurl says no more than that it could not connect.
  if (auto shortage = os::descriptorShortage()) return *shortage;
  if (rc == CURLE_COULDNT_CONNECT) {
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    if (osError == os::connectionRefusedCode()) {
      // Through a proxy the only connection made here is the one to the proxy.
      if (hop.proxy.empty()) return "connection refused";
      return "proxy " + proxyAddress(hop.proxy) + " refused the connection";
    }
  }
  if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR) {
    long serverVerdict = 0;
    long proxyVerdict = 0;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &serverVerdict);
    curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxyVerdict);
    const bool proxy = proxyVerdict != 0;
    const char* said = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
    switch (os::tlsRefusal(proxy ? proxyVerdict : serverVerdict, said)) {
      case os::TlsRefusal::UntrustedIssuer:
        return std::string(proxy ? "the proxy's" : "the server's") +
               " certificate is not trusted (SSL_CERT_FILE / SSL_CERT_DIR name the trusted "
               "authorities)";
      case os::TlsRefusal::OldProtocol:
        return std::string(proxy ? "the proxy" : "the server") + " does not offer TLS 1.2 or later";
      case os::TlsRefusal::Other:
        break;
    }
  }
  if (rc == CURLE_OUT_OF_MEMORY) {
    // libcurl builds the request head in a buffer of bounded size before sending any of it.
    long sent = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    std::size_t fieldBytes = 0;
    for (const Field& f : *hop.fields)
      fieldBytes += f.name.size() + f.value.size();
    if (sent == 0 && hop.url.size() > kLongURL && hop.url.size() > fieldBytes) {
      return "URL too long";
    }
  }
  std::string cause = errorCause(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc));
  // Some of libcurl's messages quote the proxy setting as it is, password included, in single
  // quotes. (Unquoted, a setting such as "proxy" could be any word of the message.)
  if (!hop.proxy.empty()) {
    std::string quoted = "'" + hop.proxy + "'";
    std::string shown = showURL(hop.proxy);
    for (auto at = cause.find(quoted); at != std::string::npos; at = cause.find(quoted, at)) {
      cause.replace(at, quoted.size(), shown);
      at += shown.size();
    }
  }
  return cause;
}

Result<Response> Client::Impl::exchange(const Hop& hop, Clock::time_point deadline) {
  if (easy == nullptr) return fail(ErrorKind::Network, "cannot create an HTTP handle");
  Transfer transfer;
  Slist headerLines;
  bool askedGzip = false;
  if (auto ready = configure(hop, transfer, headerLines, askedGzip); !ready) {
    return failWith(std::move(ready.error()));
  }
  transfer.askedGzip = askedGzip;
  transfer.maxBody = *maxBody;
  // Through a pool the transfer runs on the pool's thread, over its connections; either way it
  // has ended, and its callbacks with it, when this returns.
  CURLcode rc = options.pool ? options.pool->driver().perform(easy) : curl_easy_perform(easy);
  if (transfer.failure) return failWith(std::move(*transfer.failure));
  if (rc != CURLE_OK) {
    // libcurl refuses a single header line past its limit before the line reaches the layer,
    // and says "out of memory" (before 8.6) or "too large" for it.
    bool lineTooLong = rc == CURLE_OUT_OF_MEMORY;
#if CURL_AT_LEAST_VERSION(8, 6, 0)
    lineTooLong = lineTooLong || rc == CURLE_TOO_LARGE;
#endif
    // A request head that never left (an overlong URL) fails the same way; describe() says so.
    long sent = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    if (lineTooLong && !transfer.headerDone && sent > 0) {
      return fail(ErrorKind::Network, std::string(kHeaderTooLarge));
    }
    return failWith(describe(rc, hop, transfer, deadline));
  }
  if (transfer.gzip) {
    if (auto done = transfer.gzip->finish(); !done) return failWith(std::move(done.error()));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  transfer.response.timings = timings();
  return std::move(transfer.response);
}

void Client::Impl::note(const Hop& hop, const Result<Response>& response,
                        Clock::duration took) const {
  ExchangeNote n;
  n.method = hop.method;
  n.url = showURL(hop.url);
  n.duration = std::chrono::duration_cast<std::chrono::milliseconds>(took);
  if (response) {
    n.status = response->status;
  } else {
    n.error = response.error().message;
  }
  curl_off_t received = 0;
  if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK &&
      received > 0) {
    n.bodyBytes = static_cast<std::uint64_t>(received);
  }
  options.onExchange(n);
}

std::string describeExchange(const ExchangeNote& note) {
  std::string line = note.method + " " + note.url + ": ";
  line += note.error.empty() ? std::to_string(note.status) : note.error;
  line += ", " + std::to_string(note.duration.count()) + " ms, " + std::to_string(note.bodyBytes) +
          (note.bodyBytes == 1 ? " byte" : " bytes");
  return line;
}

Client::Client(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::send(const Request& request) {
  const std::string op = errorOp(request.method);
  // The cause keeps its kind; the message gains the method and the URL.
  auto failAt = [this, &op](std::string_view url, Error cause) {
    cause.message = op + " " + impl_->showURL(url) + ": " + cause.message;
    return failWith(std::move(cause));
  };

  if (!impl_->maxBody) return failWith(impl_->maxBody.error());
  if (hasControlCharacter(request.url)) {
    return fail("invalid URL " + impl_->showURL(request.url) + ": control character");
  }
  std::string method = request.method.empty() ? "GET" : request.method;
  if (!isToken(method)) return failAt(request.url, Error{"invalid method " + quote(method)});
  auto prepared = prepareFields(request);
  if (!prepared) return failAt(request.url, std::move(prepared.error()));
  std::vector<Field> fields = std::move(*prepared);
  auto parsed = URL::parse(request.url);
  if (!parsed) return failAt(request.url, std::move(parsed.error()));
  URL url = std::move(*parsed);
  if (auto ascii = url.useAsciiHost(); !ascii) return failAt(request.url, std::move(ascii.error()));

  const Origin first = url.origin();
  const std::string firstAuthority = url.authority();
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + impl_->options.totalTimeout;
  const bool limited = impl_->options.totalTimeout.count() > 0;
  bool withBody = request.hasBody;
  std::string displayURL = request.url;

  for (int redirects = 0;; ++redirects) {
    Hop hop{.url = url.text(),
            .method = method,
            .body = withBody ? &request.body : nullptr,
            .fields = &fields,
            .proxy = proxyFor(url.origin()),
            .progress = &request.progress};
    if (!isSupportedProxy(hop.proxy)) {
      return failAt(displayURL, Error{"unsupported proxy scheme for " + impl_->showURL(hop.proxy)});
    }
    if (limited) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        std::string cause =
            impl_->options.nameTheWait
                ? "timed out after " + describeDuration(impl_->options.totalTimeout) +
                      " waiting for the response headers"
                : "timed out after " + std::to_string(impl_->options.totalTimeout.count()) + " ms";
        return failAt(displayURL, Error{std::move(cause), ErrorKind::Timeout});
      }
      hop.timeoutMs = static_cast<long>(left.count());
    }
    const Clock::time_point hopStart = Clock::now();
    auto response = impl_->exchange(hop, deadline);
    if (impl_->options.onExchange) impl_->note(hop, response, Clock::now() - hopStart);
    if (!response) return failAt(displayURL, std::move(response.error()));

    int status = response->status;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
      return std::move(*response);
    }
    auto location = std::ranges::find(response->headers, "Location", &HeaderField::name);
    if (location == response->headers.end() || location->values.front().empty()) {
      return std::move(*response);
    }
    if (redirects == kMaxRedirects) {
      return failAt(displayURL,
                    Error{"stopped after " + std::to_string(kMaxRedirects) + " redirects",
                          ErrorKind::Network});
    }
    auto next = url.resolve(location->values.front(),
                            [this](std::string_view u) { return impl_->showURL(u); });
    if (!next) return failAt(displayURL, std::move(next.error()));
    url = std::move(*next);
    displayURL = url.text();
    if (auto ascii = url.useAsciiHost(); !ascii)
      return failAt(displayURL, std::move(ascii.error()));

    if (status != 307 && status != 308) {
      withBody = false;
      if (method != "HEAD") method = "GET";
    }
    // Once credentials have been kept from a hop they stay dropped, even if the chain comes back
    // to the first origin.
    if (!keepsCredentials(first, url.origin())) {
      std::erase_if(fields, [](const Field& f) { return isSensitiveOnRedirect(f.name); });
    }
    // A Host set by the caller names the first server; another server must see its own name.
    if (url.authority() != firstAuthority) {
      std::erase_if(fields, [](const Field& f) { return f.name == "Host"; });
    }
  }
}

}  // namespace kelvast::net
