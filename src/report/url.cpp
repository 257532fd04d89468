#include "report/url.h"

#include <algorithm>

namespace kelvast::report {
namespace {

enum class Part { Path, Host, Zone, UserPassword, QueryComponent, Fragment };

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isOneOf(unsigned char c, std::string_view set) {
  return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether a byte must be percent-escaped in the given part of a URL.
bool shouldEscape(unsigned char c, Part part) {
  if (isAlnum(c)) return false;
  // Sub-delimiters, the port colon and the brackets of an IPv6 literal belong to a host; a host
  // cannot escape ASCII, so the few characters left are let through rather than refused.
  if ((part == Part::Host || part == Part::Zone) && isOneOf(c, "!$&'()*+,;=:[]<>\"")) {
    return false;
  }
  if (isOneOf(c, "-_.~")) return false;
  if (isOneOf(c, "$&+,/:;=?@")) {
    switch (part) {
      case Part::Path:
        return c == '?';
      case Part::UserPassword:
        return isOneOf(c, "@/?:");
      case Part::Fragment:
        return false;
      default:
        return true;
    }
  }
  return !(part == Part::Fragment && isOneOf(c, "!()*"));
}

std::string escape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && part == Part::QueryComponent) {
      out.push_back('+');
    } else if (shouldEscape(c, part)) {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Percent-decodes s; no value for a malformed escape, or for a host holding what a host cannot.
std::optional<std::string> unescape(std::string_view s, Part part) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      int value = hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]);
      std::string_view escaped = s.substr(i, 3);
      // A host may escape only non-ASCII bytes, and "%25" for the percent of an IPv6 zone.
      if (part == Part::Host && value < 0x80 && escaped != "%25") return std::nullopt;
      // A zone may escape what it could hold as it stands: non-ASCII bytes (the writer escapes
      // them), host characters, and the space some systems put in interface names.
      if (part == Part::Zone && escaped != "%25" && value != ' ' && value < 0x80 &&
          shouldEscape(static_cast<unsigned char>(value), Part::Host)) {
        return std::nullopt;
      }
      i += 3;
      continue;
    }
    if ((part == Part::Host || part == Part::Zone) && c < 0x80 && shouldEscape(c, part)) {
      return std::nullopt;
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && part == Part::QueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Whether a raw spelling may be written back as it is.
bool validEncoded(std::string_view s, Part part) {
  return std::ranges::all_of(s, [part](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return isOneOf(c, "!$&'()*+,;=:@[]%") || !shouldEscape(c, part);
  });
}

// The raw spelling when it is valid and means the same, else the default escaping.
std::string escapedForm(const std::string& decoded, const std::string& raw, Part part) {
  if (!raw.empty() && validEncoded(raw, part)) {
    auto back = unescape(raw, part);
    if (back && *back == decoded) return raw;
  }
  return escape(decoded, part);
}

bool hasControlByte(std::string_view s) {
  return std::ranges::any_of(s, [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::ranges::all_of(port.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!validOptionalPort(host.substr(close + 1))) return std::nullopt;
    // An IPv6 zone ("%25eth0") has escaping rules of its own.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = unescape(host.substr(0, zone), Part::Host);
      auto b = unescape(host.substr(zone, close - zone), Part::Zone);
      auto c = unescape(host.substr(close), Part::Host);
      if (!a || !b || !c) return std::nullopt;
      return *a + *b + *c;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return unescape(host, Part::Host);
}

bool validUserinfo(std::string_view s) {
  return std::ranges::all_of(s, [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return isAlnum(c) || isOneOf(c, "-._:~!$&'()*+,;=%@");
  });
}

bool parseAuthority(std::string_view authority, URLReference& url) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return false;
  url.host = std::move(*host);
  if (at == std::string_view::npos) return true;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return false;
  url.hasUser = true;
  size_t colon = userinfo.find(':');
  auto user = unescape(userinfo.substr(0, colon), Part::UserPassword);
  if (!user) return false;
  url.username = std::move(*user);
  if (colon != std::string_view::npos) {
    auto password = unescape(userinfo.substr(colon + 1), Part::UserPassword);
    if (!password) return false;
    url.hasPassword = true;
    url.password = std::move(*password);
  }
  return true;
}

// Splits off a leading scheme; no value for text that starts with ':'.
std::optional<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      return std::pair{s.substr(0, i), s.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view(), s};
}

}  // namespace

std::string queryEscape(std::string_view s) {
  return escape(s, Part::QueryComponent);
}

namespace {

// A query component as written, and with each '+' (a space) as %20.
void addQuerySpellings(std::vector<std::string>& out, std::string query) {
  std::string query20;
  for (char c : query) {
    if (c == '+') {
      query20.append("%20");
    } else {
      query20.push_back(c);
    }
  }
  out.push_back(std::move(query));
  out.push_back(std::move(query20));
}

}  // namespace

std::vector<std::string> urlSpellings(std::string_view s) {
  std::vector<std::string> out;
  addQuerySpellings(out, escape(s, Part::QueryComponent));
  // A value put into a query as it is reads back as a server reads it, '+' a space and %xx a
  // byte, before the URL is shown escaped again: "a+b" shows as a+b, "a b" would too.
  if (auto read = unescape(s, Part::QueryComponent); read && *read != s) {
    addQuerySpellings(out, escape(*read, Part::QueryComponent));
  }
  for (Part part : {Part::Path, Part::UserPassword, Part::Host, Part::Fragment})
    out.push_back(escape(s, part));
  return out;
}

QueryParams parseQuery(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq), Part::QueryComponent);
    if (!name) continue;
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                          Part::QueryComponent);
    if (!value) continue;
    params[std::move(*name)].push_back(std::move(*value));
  }
  return params;
}

std::string encodeQuery(const QueryParams& params) {
  std::string out;
  for (const auto& [name, values] : params) {
    std::string escapedName = queryEscape(name);
    for (const std::string& value : values) {
      if (!out.empty()) out.push_back('&');
      out.append(escapedName);
      out.push_back('=');
      out.append(queryEscape(value));
    }
  }
  return out;
}

std::optional<URLReference> parseURLReference(std::string_view text) {
  URLReference url;
  size_t hash = text.find('#');
  std::string_view rest = text.substr(0, hash);
  if (hash != std::string_view::npos) {
    std::string_view raw = text.substr(hash + 1);
    auto fragment = unescape(raw, Part::Fragment);
    if (!fragment) return std::nullopt;
    url.fragment = std::move(*fragment);
    if (escape(url.fragment, Part::Fragment) != raw) url.rawFragment = std::string(raw);
  }

  if (hasControlByte(rest)) return std::nullopt;
  if (rest == "*") {
    url.path.assign(1, '*');
    return url;
  }
  auto split = splitScheme(rest);
  if (!split) return std::nullopt;
  for (char c : split->first)
    url.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  rest = split->second;

  if (rest.ends_with('?') && std::ranges::count(rest, '?') == 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // scheme:rest without a slash (mailto:x, host:port/path) is kept whole.
      url.opaque = std::string(rest);
      return url;
    }
    // A colon in the first segment would read back as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (!parseAuthority(authority, url)) return std::nullopt;
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    url.omitHost = true;
  }

  auto path = unescape(rest, Part::Path);
  if (!path) return std::nullopt;
  url.path = std::move(*path);
  if (escape(url.path, Part::Path) != rest) url.rawPath = std::string(rest);
  return url;
}

std::string URLReference::toString() const {
  std::string out;
  if (!scheme.empty()) {
    out.append(scheme);
    out.push_back(':');
  }
  if (!opaque.empty()) {
    out.append(opaque);
  } else {
    bool authority = false;
    if (!scheme.empty() || !host.empty() || hasUser) {
      if (!(omitHost && host.empty() && !hasUser)) {
        authority = !host.empty() || !path.empty() || hasUser;
        if (authority) out.append("//");
        if (hasUser) {
          out.append(escape(username, Part::UserPassword));
          if (hasPassword) {
            out.push_back(':');
            out.append(escape(password, Part::UserPassword));
          }
          out.push_back('@');
        }
        out.append(escape(host, Part::Host));
      }
    }
    std::string escapedPath = escapedForm(path, rawPath, Part::Path);
    if (path == "*" && escapedPath != rawPath) escapedPath.assign(1, '*');  // a server-wide target
    if (!escapedPath.empty() && escapedPath[0] != '/' && !host.empty()) out.push_back('/');
    // Without an authority, a path starting with "//" would read back as one.
    if (!authority && escapedPath.starts_with("//")) out.append("/.");
    // A relative reference whose first segment holds a colon would read back as a scheme.
    if (out.empty() &&
        escapedPath.substr(0, escapedPath.find('/')).find(':') != std::string::npos) {
      out.append("./");
    }
    out.append(escapedPath);
  }
  if (forceQuery || !rawQuery.empty()) {
    out.push_back('?');
    out.append(rawQuery);
  }
  if (!fragment.empty()) {
    out.push_back('#');
    out.append(escapedForm(fragment, rawFragment, Part::Fragment));
  }
  return out;
}

}  // namespace kelvast::report
