// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>

#include "error.h"

namespace kelvast::os {

// Fills buf with n bytes from the secure random source.
Status secureRandomBytes(unsigned char* buf, size_t n);

}  // namespace kelvast::os
