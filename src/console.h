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

// Whether colour goes to standard output and to standard error: decided once by init(), from the
// environment and from what each stream is connected to.
bool colourOut();
bool colourErr();

// Whether standard error is a terminal, and its width in columns (0 when unknown).
bool errIsTerminal();
int errColumns();

}  // namespace kelvast::console
