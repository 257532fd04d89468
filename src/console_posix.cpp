#include <pthread.h>

#include <csignal>

#include "console_platform.h"

namespace kelvast::console::platform {

void prepareStreams() {}

bool write(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

void endByBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  std::raise(SIGPIPE);
}

}  // namespace kelvast::console::platform
