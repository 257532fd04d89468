// What differs by platform in writing to the standard streams.
#pragma once

#include <cstdio>
#include <string_view>

#include "colour.h"

namespace kelvast::console::platform {

// Called once before anything is written: the streams must pass bytes through unchanged.
void prepareStreams();

// Writes bytes to stdout or stderr: as they are to a file or pipe; as text to a console that
// does not take UTF-8 bytes as they are. False when the bytes could not all be written, with
// errno telling why.
bool write(std::FILE* stream, std::string_view text);

// Standard output's reader has gone. Ends the process the way the system ends a program that
// writes to such a pipe, even when the caller left SIGPIPE ignored; returns where the system
// has no such signal.
void endByBrokenPipe();

// What stdout or stderr is connected to; on a console, after prepareStreams has asked it to take
// escape sequences.
colour::Terminal terminal(std::FILE* stream);

// The width of the terminal on stdout or stderr in columns; 0 when unknown.
int columns(std::FILE* stream);

}  // namespace kelvast::console::platform
