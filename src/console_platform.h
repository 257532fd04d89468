// What differs by platform in writing to the standard streams.
#pragma once

#include <cstdio>
#include <string_view>

#include "colour.h"

namespace kelvast::console::platform {

// Called once before anything is written: the streams must pass bytes through unchanged.
void prepareStreams();

// Writes bytes to stdout or stderr: as they are to a file or pipe; as text to a console that
// does not take UTF-8 bytes as they are.
void write(std::FILE* stream, std::string_view text);

// What stdout or stderr is connected to; on a console, after prepareStreams has asked it to take
// escape sequences.
colour::Terminal terminal(std::FILE* stream);

// The width of the terminal on stdout or stderr in columns; 0 when unknown.
int columns(std::FILE* stream);

}  // namespace kelvast::console::platform
