// Buffered standard output and unbuffered standard error. Standard output is flushed before
// anything goes to standard error, so both streams interleave on a terminal as written.
#pragma once

#include <string_view>

namespace kelvast::console {

// Gives standard output a large buffer; call once before anything is written.
void init();

// Writes bytes to standard output exactly as given (NUL bytes included).
void out(std::string_view text);

// Flushes standard output, then writes bytes to standard error.
void err(std::string_view text);

void flush();

}  // namespace kelvast::console
