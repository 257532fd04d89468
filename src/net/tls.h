// What differs by platform in how the peer's certificate is checked. Only the HTTP layer
// includes this (it pulls in libcurl's header).
#pragma once

#include <curl/curl.h>

namespace kelvast::net {

// Called for every exchange after the shared TLS options are set on the handle.
void applyPlatformTlsOptions(CURL* easy);

}  // namespace kelvast::net
