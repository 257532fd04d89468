/*
 * Has the system split its UTF-16 command line and converts the parts to UTF-8; if the split
 * fails, argv is used as given.
 */
#include <windows.h>
// After windows.h, which defines the types it uses.
#include <shellapi.h>

#include "os/args.h"
#include "os/winapi.h"

namespace kelvast::os {

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i)
    args.push_back(winapi::toUtf8(wide[i]));
  // One block holds the array and its strings, so it is freed after converting.
  LocalFree(wide);
  return args;
}

}  // namespace kelvast::os
