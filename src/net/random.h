// Random multipart boundaries from the operating system's cryptographically secure source.
#pragma once

#include <string>

#include "error.h"

namespace kelvast::net {

// A fresh boundary: 30 random bytes as 60 lower-case hexadecimal digits.
Result<std::string> newMultipartBoundary();

}  // namespace kelvast::net
