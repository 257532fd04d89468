// The service client a command talks through, with the command layer's own reporting attached.
#pragma once

#include <string>

#include "api/client.h"
#include "error.h"
#include "store/config.h"

namespace kelvast::commands {

// A client for cfg's service sending token.
api::Client serviceClient(const store::Config& cfg, std::string token);

// The "Resource not found (404) (<address>)" line of a failure that carries one; nothing for
// any other failure.
void showNotFound(const Error& error);

// The token a command sends: a non-blank KELVAST_TOKEN (trimmed), else the stored one as it is;
// empty when there is neither.
std::string sessionToken(const store::Config& cfg);

// The client for a logged-in user; a non-blank KELVAST_TOKEN in the environment is sent instead
// of the stored token. Fails with "run `kelvast login` first" when there is neither.
Result<api::Client> requireClient(const store::Config& cfg);

}  // namespace kelvast::commands
