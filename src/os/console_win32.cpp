#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "os/console.h"
#include "os/winapi.h"

namespace kelvast::os {
namespace {

// A console window shows UTF-16 text; UTF-8 bytes written to it would be read in its code page.
// The bytes of a character split between two writes wait for the rest.
struct ConsoleStream {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool isConsole = false;
  bool takesEscapes = false;
  std::string pending;
};

ConsoleStream streams[2];

ConsoleStream& streamFor(std::FILE* stream) {
  return stream == stderr ? streams[1] : streams[0];
}

// How many bytes at the end of text start a UTF-8 sequence that text does not finish.
size_t unfinishedTail(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

bool writeConsole(ConsoleStream& s, std::string_view text) {
  s.pending.append(text);
  size_t keep = unfinishedTail(s.pending);
  std::wstring wide =
      winapi::toWide(std::string_view(s.pending).substr(0, s.pending.size() - keep));
  s.pending.erase(0, s.pending.size() - keep);
  const wchar_t* at = wide.data();
  size_t left = wide.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
    DWORD done = 0;
    if (!WriteConsoleW(s.handle, at, chunk, &done, nullptr) || done == 0) {
      errno = EIO;
      return false;
    }
    at += done;
    left -= done;
  }
  return true;
}

}  // namespace

void prepareConsoleStreams() {
  // Text mode would turn every line feed into CR LF; output must be the same bytes everywhere.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  streams[0].handle = GetStdHandle(STD_OUTPUT_HANDLE);
  streams[1].handle = GetStdHandle(STD_ERROR_HANDLE);
  for (ConsoleStream& s : streams) {
    DWORD mode = 0;
    s.isConsole = s.handle != INVALID_HANDLE_VALUE && s.handle != nullptr &&
                  GetConsoleMode(s.handle, &mode) != 0;
    // Consoles before Windows 10 refuse the mode and would print colour sequences as text.
    s.takesEscapes =
        s.isConsole && ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                        SetConsoleMode(s.handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0);
  }
}

bool writeStream(std::FILE* stream, std::string_view text) {
  ConsoleStream& s = streamFor(stream);
  if (s.isConsole) return writeConsole(s, text);
  // The C library keeps the system's code of a failed write here, and only sets it on failure.
  _doserrno = 0;
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool flushStream(std::FILE* stream) {
  _doserrno = 0;
  return std::fflush(stream) == 0;
}

bool readerHasGone(int error) {
  // A write to a pipe whose reader has closed it fails with ERROR_NO_DATA ("the pipe is being
  // closed"; ERROR_PIPE_NOT_CONNECTED under Wine), which the C library turns into EINVAL;
  // ERROR_BROKEN_PIPE, which it turns into EPIPE, says the same.
  if (error == EPIPE) return true;
  unsigned long code = _doserrno;
  if (code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_BROKEN_PIPE) {
    return true;
  }
  // A write that stopped short with no system error, which the C library reports as EINVAL: a
  // pipe takes everything or waits, so only a reader that went away in the middle does that.
  return error == EINVAL && code == 0 && GetFileType(streams[0].handle) == FILE_TYPE_PIPE;
}

void endByBrokenPipe() {
  // No SIGPIPE here: end quietly with status 1, as the reader is gone and the output did not
  // all arrive.
  std::fflush(stderr);
  std::_Exit(1);
}

Terminal terminalOf(std::FILE* stream) {
  const ConsoleStream& s = streamFor(stream);
  if (!s.isConsole) return Terminal::None;
  return s.takesEscapes ? Terminal::Capable : Terminal::Incapable;
}

int terminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!streamFor(stream).isConsole || !GetConsoleScreenBufferInfo(streamFor(stream).handle, &info))
    return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace kelvast::os
