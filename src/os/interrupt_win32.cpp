#include <windows.h>

#include <atomic>
#include <string>

#include "os/interrupt.h"

namespace kelvast::os {
namespace {

std::atomic<size_t> columnsToErase{0};
bool handling = false;

// Windows calls this on a thread of its own, so it may do what any code may. Returning FALSE
// passes the event on to the default handler, which ends the process with the status Ctrl-C
// gives (STATUS_CONTROL_C_EXIT). A console program has no SIGTERM; closing its console window
// is the nearest thing.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  size_t columns = columnsToErase.exchange(0);
  if (columns > 0) {
    std::wstring blanks = L"\r" + std::wstring(columns, L' ') + L"\r";
    DWORD done = 0;
    // The line is only ever drawn on a console.
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), blanks.data(), static_cast<DWORD>(blanks.size()),
                  &done, nullptr);
  }
  return FALSE;
}

}  // namespace

void setLineToErase(size_t columns) {
  if (columns > 0 && !handling) {
    handling = true;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
  }
  columnsToErase = columns;
}

}  // namespace kelvast::os
