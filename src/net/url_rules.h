// The HTTP layer's rules about URLs that need no connection: which hosts are this machine and
// which redirect hops may see credentials.
#pragma once

#include <string>
#include <string_view>

namespace kelvast::net {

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

}  // namespace kelvast::net
