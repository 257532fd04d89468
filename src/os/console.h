// What differs by platform in writing to the standard streams: console set-up, writes, and what
// a stream is connected to.
#pragma once

#include <cstdio>
#include <string_view>

namespace kelvast::os {

// What a stream is connected to.
enum class Terminal {
  None,       // a file, a pipe, the null device
  Capable,    // a terminal that takes escape sequences
  Incapable,  // a console that would print them as text
};

// Called once before anything is written: the streams must pass bytes through unchanged.
void prepareConsoleStreams();

// Writes bytes to stdout or stderr: as they are to a file or pipe; as text to a console that
// does not take UTF-8 bytes as they are. False when the bytes could not all be written, with
// errno telling why.
bool writeStream(std::FILE* stream, std::string_view text);

// Flushes stdout or stderr; false when the bytes could not all be written, with errno telling why.
bool flushStream(std::FILE* stream);

// Whether the write or flush of stdout that just failed with error (errno as it left it) failed
// because the reader has closed its end of the pipe: EPIPE here; on Windows also the system's
// "the pipe is being closed" and a pipe's short write, both of which its C library reports as
// EINVAL.
bool readerHasGone(int error);

// Standard output's reader has gone. Ends the process the way the system ends a program that
// writes to such a pipe, even when the caller left SIGPIPE ignored; returns where the system
// has no such signal.
void endByBrokenPipe();

// What stdout or stderr is connected to; on a console, after prepareConsoleStreams has asked it to
// take escape sequences.
Terminal terminalOf(std::FILE* stream);

// The width of the terminal on stdout or stderr in columns; 0 when unknown.
int terminalColumns(std::FILE* stream);

}  // namespace kelvast::os
