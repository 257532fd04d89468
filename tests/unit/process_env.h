// The test process's own environment variables and id, the same way on every platform.
#pragma once

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

namespace kelvast::testutil {

// Sets (or, with no value, removes) an environment variable of this process.
inline void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable; the C runtime passes the change on to the process's
  // own block, which is what the program reads.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

inline long processId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(::getpid());
#endif
}

}  // namespace kelvast::testutil
