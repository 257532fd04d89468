// Host names beyond ASCII in their ASCII form, by the system's conversion where it has one.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace kelvast::os {

// Maps a host name (UTF-8) and converts its labels to punycode: IDNA 2008 with the UTS #46
// mapping, non-transitional, so ß and ς stay as they are. The error's message is the bare
// cause, for the caller to put into its own.
Result<std::string> idnaToAscii(std::string_view host);

}  // namespace kelvast::os
