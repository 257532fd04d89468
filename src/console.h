// Buffered standard output and unbuffered standard error. Standard output is flushed before
// anything goes to standard error, so both streams interleave on a terminal as written.
#pragma once

#include <string_view>

#include "error.h"

namespace kelvast::console {

// Gives standard output a large buffer; call once before anything is written.
void init();

// Writes bytes to standard output exactly as given (NUL bytes included). Once a write has
// failed, later output is dropped: a large body is not pushed at a full disk again and again.
void out(std::string_view text);

// Flushes standard output, then writes bytes to standard error.
void err(std::string_view text);

// Flushes standard output and reports whether everything written to it arrived:
// "write error: no space left on device". A reader that closed its end of a pipe is not an
// error to report: the process ends by SIGPIPE, as any program writing to it would, or on
// Windows, which has no such signal, quietly with status 1.
Status flush();

// Whether colour goes to standard output and to standard error: decided once by init(), from the
// environment and from what each stream is connected to.
bool colourOut();
bool colourErr();

// Whether standard output is a terminal (a console on Windows), whatever the colour settings:
// text from outside is shown there with its control characters escaped.
bool outIsTerminal();

// Whether standard error is a terminal, and its width in columns (0 when unknown).
bool errIsTerminal();
int errColumns();

}  // namespace kelvast::console
