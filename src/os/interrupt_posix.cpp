#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "os/interrupt.h"

namespace kelvast::os {
namespace {

// Read by the handler, which may only use what is safe in a signal handler: no allocation, no
// stdio, write(2) of what is prepared here.
volatile sig_atomic_t columnsToErase = 0;
bool handling = false;

constexpr char kBlanks[] = "                                                                ";

void writeAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t done = ::write(STDERR_FILENO, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    data += done;
    size -= static_cast<size_t>(done);
  }
}

void onEndingSignal(int signal) {
  int savedErrno = errno;
  size_t left = static_cast<size_t>(columnsToErase);
  if (left > 0) {
    writeAll("\r", 1);
    while (left > 0) {
      size_t part = left < sizeof kBlanks - 1 ? left : sizeof kBlanks - 1;
      writeAll(kBlanks, part);
      left -= part;
    }
    writeAll("\r", 1);
  }
  // The handler was reset to the default on entry and the signal is not blocked in it: raised
  // again, it ends the process, and the shell sees death by that signal.
  ::raise(signal);
  errno = savedErrno;
}

void handleEndingSignals() {
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction old = {};
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void setLineToErase(size_t columns) {
  if (columns > 0 && !handling) {
    handling = true;
    handleEndingSignals();
  }
  columnsToErase = static_cast<sig_atomic_t>(columns);
}

}  // namespace kelvast::os
