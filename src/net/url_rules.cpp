#include "net/url_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "os/idna.h"
#include "text/unicode.h"

namespace kelvast::net {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Plain ranges, because the C library's character tests depend on the locale and must not be given
// a negative char.
bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, since std::equal takes no end for b and would read past it if b
  // were shorter.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

// Where the path of a URL reference starts: after the scheme and its colon, and after the
// authority when "//" follows.
std::size_t pathStart(std::string_view url) {
  std::size_t at = 0;
  if (!url.empty() && isAsciiAlpha(url[0])) {
    std::size_t i = 1;
    while (i < url.size() && (isAsciiAlpha(url[i]) || isAsciiDigit(url[i]) || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.')) {
      ++i;
    }
    if (i < url.size() && url[i] == ':') at = i + 1;
  }
  if (url.substr(at, 2) != "//") return at;
  return std::min(url.find_first_of("/?#", at + 2), url.size());
}

std::optional<int> parseDecimal(std::string_view s, int max) {
  int value = 0;
  // Three characters at most, so the value cannot overflow and "0127" is refused.
  if (s.empty() || s.size() > 3) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value > max) return std::nullopt;
  return value;
}

bool isLoopbackIPv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  for (std::size_t start = 0;; ++parts) {
    std::size_t dot = host.find('.', start);
    auto part = parseDecimal(host.substr(start, dot - start), 255);
    if (!part) return false;
    if (parts == 0) first = *part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // parts counts the dots, so 3 means four numbers; "127.1" ends with 1 and is refused.
  return parts == 3 && first == 127;
}

// An IPv6 address in any of its spellings (zeros compressed or not), without brackets or zone.
std::optional<std::array<std::uint16_t, 8>> parseIPv6(std::string_view s) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // index where "::" stands
  std::size_t i = 0;
  if (s.starts_with("::")) {
    gap = 0;
    i = 2;
  }
  while (i < s.size()) {
    std::size_t end = s.find(':', i);
    if (end == std::string_view::npos) end = s.size();
    std::string_view group = s.substr(i, end - i);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
    // An empty group is a stray colon, as in ":1" or "1:::2". The count test also keeps a ninth
    // group from being written past the array.
    if (group.empty() || group.size() > 4 || ec != std::errc() ||
        p != group.data() + group.size() || count == 8) {
      return std::nullopt;
    }
    groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(value);
    if (end == s.size()) break;
    if (s.substr(end, 2) == "::") {
      if (gap >= 0) return std::nullopt;
      gap = count;
      i = end + 2;
    } else {
      i = end + 1;
      // A single colon at the end is refused; "1::" took the branch above and ends the loop
      // normally.
      if (i == s.size()) return std::nullopt;
    }
  }
  if (gap < 0) return count == 8 ? std::optional(groups) : std::nullopt;
  // Eight written groups leave no zeros for "::" to stand for.
  if (count == 8) return std::nullopt;
  std::array<std::uint16_t, 8> out{};
  std::copy_n(groups.begin(), gap, out.begin());
  // The groups after the gap move to the end and zeros stay between: "1::5" has count 2 and gap 1,
  // so 1 lands in out[0] and 5 in out[7].
  std::copy(groups.begin() + gap, groups.begin() + count, out.end() - (count - gap));
  return out;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  auto hexByte = [&out](unsigned char u) {
    out += "\\x";
    out += kLowerHex[u >> 4];
    out += kLowerHex[u & 0xf];
  };
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      text::Rune r = text::decodeRune(s, i);
      if (!r.valid) {
        hexByte(u);
      } else if (r.cp < 0xa0) {  // C1 control characters
        out += "\\u00";
        out += kLowerHex[r.cp >> 4];
        out += kLowerHex[r.cp & 0xf];
      } else {
        out += s.substr(i, r.width);
      }
      i += r.width;
      continue;
    }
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
      hexByte(u);
    } else {
      out += c;
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string maskUserPassword(std::string_view url) {
  auto sep = url.find("://");
  auto authStart = sep == std::string_view::npos ? 0 : sep + 3;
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

std::string proxyAddress(std::string_view setting) {
  auto sep = setting.find("://");
  bool https = sep != std::string_view::npos && equalsIgnoreCase(setting.substr(0, sep), "https");
  auto start = sep == std::string_view::npos ? 0 : sep + 3;
  auto end = std::min(setting.find_first_of("/?#", start), setting.size());
  std::string_view authority = setting.substr(start, end - start);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address keeps its brackets, and its colons are not the port's.
  auto close = authority.starts_with('[') ? authority.find(']') : 0;
  if (close == std::string_view::npos) close = 0;
  if (auto colon = authority.find(':', close); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  return std::string(host) + ":" + (port.empty() ? (https ? "443" : "1080") : std::string(port));
}

std::string urlForMessage(std::string_view url,
                          const std::function<std::string(std::string_view)>& redact) {
  std::string shown = maskUserPassword(url);
  // Redaction must see the whole URL: after a cut, half a secret might no longer be recognised.
  if (redact) shown = redact(shown);
  if (shown.size() <= kShownURLLimit) return quote(shown);
  // Cut at a character boundary, so the quoting does not show half a character as bytes.
  std::size_t cut = kShownURLLimit;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80)
    --cut;
  std::string out = quote(std::string_view(shown).substr(0, cut));
  // Inserted before the closing quote, so the mark stands inside the quotes.
  out.insert(out.size() - 1, "…");
  return out;
}

std::string escapeURLText(std::string_view url) {
  std::size_t restStart = pathStart(url);
  std::string out(url.substr(0, restStart));
  out.reserve(url.size());
  enum class Part { Path, Query, Fragment } part = Part::Path;
  for (std::size_t i = restStart; i < url.size(); ++i) {
    char c = url[i];
    auto u = static_cast<unsigned char>(c);
    if (c == '?' && part == Part::Path) part = Part::Query;
    if (c == '#' && part != Part::Fragment) part = Part::Fragment;
    bool escape = u <= 0x20 || u >= 0x7f || c == '"' || c == '<' || c == '>';
    if (part != Part::Query && (c == '`' || (part == Part::Path && (c == '{' || c == '}')))) {
      escape = true;
    }
    if (escape) {
      out += '%';
      out += kUpperHex[u >> 4];
      out += kUpperHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

bool isLoopbackHost(std::string_view host) {
  std::string_view address = host;
  if (address.starts_with('[') && address.ends_with(']')) {
    address = address.substr(1, address.size() - 2);
  }
  if (address.find(':') != std::string_view::npos) {
    // A zone such as "%eth0" is dropped before parsing; comparing parsed groups makes
    // "0:0:0:0:0:0:0:1" equal to "::1".
    auto parsed = parseIPv6(address.substr(0, address.find('%')));
    return parsed && *parsed == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kLocal = "localhost";
  if (equalsIgnoreCase(host, kLocal)) return true;
  // The compared tail includes the dot, so "a.localhost" matches but "mylocalhost" does not; the
  // size test demands at least one character before that dot.
  if (host.size() > kLocal.size() + 1 &&
      equalsIgnoreCase(host.substr(host.size() - kLocal.size() - 1), ".localhost")) {
    return true;
  }
  return isLoopbackIPv4(host);
}

bool keepsCredentials(const Origin& first, const Origin& next) {
  // Tested first, because the upgrade changes scheme and port and the next check would refuse it.
  // Hosts and schemes are compared byte by byte, so both origins must already be in lower case.
  if (next.host == first.host && first.scheme == "http" && first.port == 80 &&
      next.scheme == "https" && next.port == 443) {
    return true;
  }
  if (next.scheme != first.scheme || next.port != first.port) return false;
  if (next.host == first.host) return true;
  // IPv6 literals have no subdomains.
  if (next.host.find(':') != std::string::npos) return false;
  // The dot before the suffix is what marks a subdomain: for "b.c", "x.b.c" passes and "xb.c" does
  // not.
  return next.host.size() > first.host.size() && next.host.ends_with(first.host) &&
         next.host[next.host.size() - first.host.size() - 1] == '.';
}

Result<std::string> asciiHostName(std::string_view host) {
  if (std::ranges::all_of(host, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(host);
  }
  auto ascii = os::idnaToAscii(host);
  if (!ascii) return fail("invalid host name " + quote(host) + ": " + ascii.error().message);
  return ascii;
}

}  // namespace kelvast::net
