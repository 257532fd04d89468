// The token a command signs in with.
#pragma once

#include <string>

#include "store/config.h"

namespace kelvast::commands {

// The token a command sends: a non-blank KELVAST_TOKEN (trimmed), else the stored one as it is;
// empty when there is neither.
std::string sessionToken(const store::Config& cfg);

}  // namespace kelvast::commands
