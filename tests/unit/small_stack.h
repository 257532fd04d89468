// Running a piece of work on a small stack, to show that it does not take a frame per level of
// its input: a stack overflow there ends a child process, not the test program. Windows has no
// fork: there the work runs on a thread of the test program, whose overflow ends the whole run
// (a failure all the same, only a louder one).
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <functional>

namespace kelvast::test_support {

#ifdef _WIN32
inline bool succeedsOnSmallStack(size_t stackBytes, const std::function<bool()>& work) {
  struct Job {
    const std::function<bool()>* work;
    bool ok;
  } job{&work, false};
  auto run = [](void* arg) -> DWORD {
    auto* j = static_cast<Job*>(arg);
    j->ok = (*j->work)();
    return 0;
  };
  HANDLE thread =
      CreateThread(nullptr, stackBytes, run, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.ok;
}
#else

// Whether work returned true when run on a thread with a stack of stackBytes, in a child process.
// False when it returned false or the child died (a stack overflow is a SIGSEGV).
inline bool succeedsOnSmallStack(size_t stackBytes, const std::function<bool()>& work) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    bool ok = false;
    struct Job {
      const std::function<bool()>* work;
      bool* ok;
    } job{&work, &ok};
    pthread_t thread;
    auto run = [](void* arg) -> void* {
      auto* j = static_cast<Job*>(arg);
      *j->ok = (*j->work)();
      return nullptr;
    };
    if (pthread_create(&thread, &attr, run, &job) != 0) _exit(2);
    pthread_join(thread, nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

}  // namespace kelvast::test_support
