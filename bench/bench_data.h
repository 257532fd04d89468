// Large, deterministic inputs shaped like real service replies and response bodies.
#pragma once

#include <cstddef>
#include <string>

namespace kelvast::bench {

// A JSON array of saved requests, as the request list endpoint answers, of about `bytes` bytes.
std::string requestListJSON(size_t bytes);

// A JSON array of API-response records (nested objects, arrays, numbers, escapes, and a few
// sensitive members) of about `bytes` bytes.
std::string responseBodyJSON(size_t bytes);

// A form-like text body (name=value pairs, some sensitive) of about `bytes` bytes.
std::string textBody(size_t bytes);

}  // namespace kelvast::bench
