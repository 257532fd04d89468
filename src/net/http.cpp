#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <utility>

#include "net/tls.h"

namespace kelvast::net {

namespace {

using Clock = std::chrono::steady_clock;

// Errors inside the layer are bare causes; send() wraps them with method and URL.
template <class T>
using Outcome = std::expected<T, std::string>;

constexpr int kMaxRedirects = 10;
// A Content-Length is only a hint for reserving memory; a bogus huge one must not allocate.
constexpr std::uint64_t kMaxReserve = 64u << 20;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

// Quotes a text for an error message, escaping what would garble a terminal line.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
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

// Error messages end up on the terminal; a password in the URL must not.
std::string maskPassword(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  auto authStart = sep + 3;
  auto authEnd = url.find_first_of("/?#", authStart);
  if (authEnd == std::string_view::npos) authEnd = url.size();
  auto at = url.rfind('@', authEnd);
  if (at == std::string_view::npos || at < authStart) return std::string(url);
  auto colon = url.find(':', authStart);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  std::string out(url.substr(0, colon + 1));
  out += "***";
  out += url.substr(at);
  return out;
}

std::string envAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// Owns one parsed URL; redirects resolve against it.
class Url {
 public:
  Url() : h_(curl_url()) {}
  Url(const Url& other) : h_(curl_url_dup(other.h_)) {}
  Url(Url&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Url& operator=(Url other) {
    std::swap(h_, other.h_);
    return *this;
  }
  ~Url() { curl_url_cleanup(h_); }

  // The path is kept as given: dot segments reach the server unchanged.
  static Outcome<Url> parse(const std::string& text) {
    Url url;
    if (url.h_ == nullptr) return std::unexpected("out of memory");
    CURLUcode rc = curl_url_set(url.h_, CURLUPART_URL, text.c_str(),
                                CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK)
      return std::unexpected("invalid URL: " + errorCause(curl_url_strerror(rc)));
    if (auto bad = url.checkScheme(); !bad.empty()) return std::unexpected(bad);
    return url;
  }

  // A Location may be relative to this URL; servers send them loosely encoded, as browsers take.
  Outcome<Url> resolve(const std::string& reference) const {
    Url next(*this);
    CURLUcode rc = curl_url_set(next.h_, CURLUPART_URL, reference.c_str(),
                                CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
      return std::unexpected("failed to parse Location header " + quote(reference) + ": " +
                             errorCause(curl_url_strerror(rc)));
    }
    if (auto bad = next.checkScheme(); !bad.empty()) return std::unexpected(bad);
    return next;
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

 private:
  std::string part(CURLUPart which) const {
    char* p = nullptr;
    if (curl_url_get(h_, which, &p, 0) != CURLUE_OK || p == nullptr) return {};
    std::string s(p);
    curl_free(p);
    return s;
  }

  std::string checkScheme() const {
    std::string s = scheme();
    if (s == "http" || s == "https") return {};
    return "unsupported protocol scheme " + quote(s);
  }

  CURLU* h_;
};

// Credentials belong to the host they were set for and its subdomains only.
bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  if (sub.find(':') != std::string_view::npos) return false;  // IPv6 literals have no subdomains
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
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
Outcome<std::vector<Field>> prepareFields(const Request& request) {
  std::vector<Field> fields;
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return std::unexpected("invalid header field name " + quote(name));
    std::string canonical = canonicalHeaderKey(name);
    if (!isValidFieldValue(value)) {
      return std::unexpected("invalid header field value for " + quote(canonical));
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
    list.release();
    list.reset(next);
  }
}

// What one hop of an exchange sends.
struct Hop {
  std::string url;
  std::string scheme;
  std::string method;
  const std::string* body = nullptr;  // null: no body
  const std::vector<Field>* fields = nullptr;
  long timeoutMs = 0;  // 0: none
};

// Collects one hop's response as curl hands it over.
struct Transfer {
  Response response;
  bool noBody = false;
  bool inBody = false;
  std::size_t lastField = SIZE_MAX;

  void addHeader(std::string_view line) {
    line = trimBlanks(line.substr(0, line.find_last_not_of("\r\n") + 1));
    if (line.starts_with("HTTP/")) {
      // Interim (1xx) responses come first; only the last status line's fields count.
      response.headers.clear();
      response.body.clear();
      lastField = SIZE_MAX;
      return;
    }
    if (line.empty() || inBody) return;  // the blank end line, or trailers after the body
    auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return;  // HTTP/2 pseudo-header, junk
    std::string name = canonicalHeaderKey(trimBlanks(line.substr(0, colon)));
    std::string_view value = trimBlanks(line.substr(colon + 1));
    auto& headers = response.headers;
    auto it = std::ranges::find(headers, name, &HeaderField::name);
    if (it == headers.end()) {
      headers.push_back({name, {}});
      it = headers.end() - 1;
    }
    it->values.emplace_back(value);
    lastField = static_cast<std::size_t>(it - headers.begin());
    if (name == "Content-Length" && !noBody) {
      std::uint64_t length = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size()) {
        response.body.reserve(static_cast<std::size_t>(std::min(length, kMaxReserve)));
      }
    }
  }

  // Old servers fold long values onto lines that start with white space.
  bool continuesField(std::string_view line) {
    if (line.empty() || (line[0] != ' ' && line[0] != '\t') || lastField == SIZE_MAX) return false;
    std::string_view more = trimBlanks(line);
    if (!more.empty() && !inBody) {
      std::string& value = response.headers[lastField].values.back();
      value += ' ';
      value += more;
    }
    return true;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (!self->continuesField(line)) self->addHeader(line);
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    self->inBody = true;
    self->response.body.append(data, size * count);
    return size * count;
  }
};

void removeHeader(std::vector<HeaderField>& headers, std::string_view name) {
  std::erase_if(headers, [&](const HeaderField& h) { return h.name == name; });
}

}  // namespace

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
  CURL* easy = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  explicit Impl(Options o) : options(o) {
    initCurlOnce();
    easy = curl_easy_init();
  }
  ~Impl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  Outcome<Response> exchange(const Hop& hop, Clock::time_point deadline);
  void configure(const Hop& hop, Transfer& transfer, Slist& headerLines, bool& askedGzip);
  std::string describe(CURLcode rc, const Hop& hop, Clock::time_point deadline) const;
};

namespace {
template <class T>
void setopt(CURL* easy, CURLoption option, T value) {
  curl_easy_setopt(easy, option, value);
}
}  // namespace

void Client::Impl::configure(const Hop& hop, Transfer& transfer, Slist& headerLines,
                             bool& askedGzip) {
  // A reset keeps the connection cache but drops every option of the previous exchange.
  curl_easy_reset(easy);
  errorBuffer[0] = '\0';
  setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  setopt(easy, CURLOPT_NOSIGNAL, 1L);
  setopt(easy, CURLOPT_URL, hop.url.c_str());
  setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  setopt(easy, CURLOPT_TIMEOUT_MS, hop.timeoutMs);

  // libcurl ignores these variables and would keep its built-in roots beside a private CA.
  const char* caFile = std::getenv("SSL_CERT_FILE");
  const char* caDir = std::getenv("SSL_CERT_DIR");
  bool haveFile = caFile != nullptr && *caFile != '\0';
  bool haveDir = caDir != nullptr && *caDir != '\0';
  if (haveFile || haveDir) {
    for (auto [fileOpt, dirOpt] : {std::pair{CURLOPT_CAINFO, CURLOPT_CAPATH},
                                   std::pair{CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}}) {
      setopt(easy, fileOpt, haveFile ? caFile : static_cast<const char*>(nullptr));
      setopt(easy, dirOpt, haveDir ? caDir : static_cast<const char*>(nullptr));
    }
  }
  applyPlatformTlsOptions(easy);

  // Set explicitly every time: libcurl alone would skip upper-case HTTP_PROXY and read ALL_PROXY.
  std::string proxy = hop.scheme == "https" ? envAny("HTTPS_PROXY", "https_proxy")
                                            : envAny("HTTP_PROXY", "http_proxy");
  std::string noProxy = envAny("NO_PROXY", "no_proxy");
  setopt(easy, CURLOPT_PROXY, proxy.c_str());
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
}

std::string Client::Impl::describe(CURLcode rc, const Hop& hop, Clock::time_point deadline) const {
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // libcurl's own text carries the measured milliseconds; the configured limit reads better.
    // The whole-exchange limit is the one that fired when it was the tighter one for this hop,
    // or when its deadline has (within libcurl's millisecond rounding) passed.
    bool wholeExchange =
        hop.timeoutMs > 0 && (hop.timeoutMs <= options.connectTimeout.count() ||
                              Clock::now() + std::chrono::milliseconds(5) >= deadline);
    if (wholeExchange) {
      return "timed out after " + std::to_string(options.totalTimeout.count()) + " ms";
    }
    return "connection timed out after " + std::to_string(options.connectTimeout.count()) + " ms";
  }
  if (rc == CURLE_COULDNT_CONNECT) {
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
#ifdef _WIN32
    constexpr long kRefused = 10061;  // WSAECONNREFUSED
#else
    constexpr long kRefused = ECONNREFUSED;
#endif
    if (osError == kRefused) return "connection refused";
  }
  if (errorBuffer[0] != '\0') return errorCause(errorBuffer);
  return errorCause(curl_easy_strerror(rc));
}

Outcome<Response> Client::Impl::exchange(const Hop& hop, Clock::time_point deadline) {
  if (easy == nullptr) return std::unexpected("cannot create an HTTP handle");
  Transfer transfer;
  Slist headerLines;
  bool askedGzip = false;
  configure(hop, transfer, headerLines, askedGzip);
  CURLcode rc = curl_easy_perform(easy);
  if (rc != CURLE_OK) return std::unexpected(describe(rc, hop, deadline));
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  auto& headers = transfer.response.headers;
  if (askedGzip && std::ranges::any_of(headers, [](const HeaderField& h) {
        return h.name == "Content-Encoding" &&
               std::ranges::any_of(h.values, [](const std::string& v) {
                 return !v.empty() && !equalsIgnoreCase(v, "identity");
               });
      })) {
    // The body was decoded here, so the encoding and the encoded length no longer describe it.
    removeHeader(headers, "Content-Encoding");
    removeHeader(headers, "Content-Length");
  }
  return std::move(transfer.response);
}

Client::Client(Options options) : impl_(std::make_unique<Impl>(options)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::send(const Request& request) {
  const std::string op = errorOp(request.method);
  auto failAt = [&op](std::string_view url, const std::string& cause) {
    return fail(op + " \"" + maskPassword(url) + "\": " + cause);
  };

  std::string method = request.method.empty() ? "GET" : request.method;
  if (!isToken(method)) return failAt(request.url, "invalid method " + quote(method));
  auto prepared = prepareFields(request);
  if (!prepared) return failAt(request.url, prepared.error());
  std::vector<Field> fields = std::move(*prepared);
  auto parsed = Url::parse(request.url);
  if (!parsed) return failAt(request.url, parsed.error());
  Url url = std::move(*parsed);

  const std::string firstHost = url.host();
  const std::string firstAuthority = url.authority();
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + impl_->options.totalTimeout;
  const bool limited = impl_->options.totalTimeout.count() > 0;
  bool withBody = request.hasBody;
  std::string displayUrl = request.url;

  for (int redirects = 0;; ++redirects) {
    Hop hop{.url = url.text(),
            .scheme = url.scheme(),
            .method = method,
            .body = withBody ? &request.body : nullptr,
            .fields = &fields};
    if (limited) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return failAt(displayUrl, "timed out after " +
                                      std::to_string(impl_->options.totalTimeout.count()) + " ms");
      }
      hop.timeoutMs = static_cast<long>(left.count());
    }
    auto response = impl_->exchange(hop, deadline);
    if (!response) return failAt(displayUrl, response.error());

    int status = response->status;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
      return std::move(*response);
    }
    auto location = std::ranges::find(response->headers, "Location", &HeaderField::name);
    if (location == response->headers.end() || location->values.front().empty()) {
      return std::move(*response);
    }
    if (redirects == kMaxRedirects) {
      return failAt(displayUrl, "stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    auto next = url.resolve(location->values.front());
    if (!next) return failAt(displayUrl, next.error());
    url = std::move(*next);
    displayUrl = url.text();

    if (status != 307 && status != 308) {
      withBody = false;
      if (method != "HEAD") method = "GET";
    }
    // Once credentials have been kept from a foreign host they stay dropped, even if the chain
    // comes back to the first host.
    if (!isDomainOrSubdomain(url.host(), firstHost)) {
      std::erase_if(fields, [](const Field& f) { return isSensitiveOnRedirect(f.name); });
    }
    // A Host set by the caller names the first server; another server must see its own name.
    if (url.authority() != firstAuthority) {
      std::erase_if(fields, [](const Field& f) { return f.name == "Host"; });
    }
  }
}

}  // namespace kelvast::net
