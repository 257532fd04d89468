// The HTTP layer's rules about URLs that need no connection: which hosts are this machine.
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

}  // namespace kelvast::net
