// The HTTP layer's rules about URLs that need no connection: how a typed URL is made sendable,
// which hosts are this machine, which redirect hops may see credentials, and how a URL is shown
// in an error message.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "error.h"

namespace kelvast::net {

// Quotes a text for an error message: control characters and bytes that are not UTF-8 are
// escaped, so a hostile value can neither garble the terminal line nor hide what it holds.
std::string quote(std::string_view s);

// The password of a URL's user part replaced by "***"; a proxy setting may lack the scheme.
std::string maskUserPassword(std::string_view url);

// "host:port" of a proxy setting as libcurl reaches it, for a message: no user or password; a
// setting without a port means 443 for an https proxy, 1080 (libcurl's choice) for the others.
std::string proxyAddress(std::string_view setting);

// Longest URL, in bytes, that an error message shows before cutting it off with "…".
inline constexpr std::size_t kShownURLLimit = 2048;

// A URL as every error message shows it: password masked, then `redact` (when set) applied,
// cut to kShownURLLimit bytes, quoted.
std::string urlForMessage(std::string_view url,
                          const std::function<std::string(std::string_view)>& redact);

// Percent-encodes, as a browser does with a typed address, what cannot stand in the path, query
// or fragment: control characters, space, bytes beyond ASCII and `"`, `<`, `>` anywhere; `` ` ``
// in the path and fragment; `{`, `}` in the path. Escapes already there and everything else stay
// as written; scheme and authority are left alone, as the host has rules of its own.
std::string escapeURLText(std::string_view url);

// localhost, a name under .localhost, an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1
// (with or without brackets): a host that a proxy elsewhere could never reach.
bool isLoopbackHost(std::string_view host);

// Where a request goes: lower-case scheme and host, effective port.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
};

// Whether credentials set for the first request may go along to a later hop: to the first host
// or one of its subdomains, over the same scheme and port; or, for the same host only, the
// upgrade from http on port 80 to https on port 443.
bool keepsCredentials(const Origin& first, const Origin& next);

// A host name in its ASCII form for lookup and the Host field: names beyond ASCII are mapped
// and converted to punycode (IDNA 2008 with the UTS #46 mapping); ASCII names are returned as
// they are. The error is a cause for a message.
Result<std::string> asciiHostName(std::string_view host);

}  // namespace kelvast::net
