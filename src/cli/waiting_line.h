// A sign of life for a slow exchange: once it has taken a second, one line on standard error (a
// terminal only) says what is awaited and for how long, rewritten in place, and is erased again
// before anything else is printed, or when Ctrl-C ends the program. It runs from the exchange's
// progress callback: no thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kelvast::cli {

class WaitingLine {
 public:
  // what: the address awaited, already masked.
  explicit WaitingLine(std::string what);
  ~WaitingLine();
  WaitingLine(const WaitingLine&) = delete;
  WaitingLine& operator=(const WaitingLine&) = delete;

  // For the exchange's progress callback; valid while this object lives.
  std::function<void()> callback();
  void erase();

  // "waiting for <what> … 3.2 s", what shortened with "…" so the line fits in columns - 1 (a
  // line that filled the last column would wrap on some terminals); columns 0 means unknown.
  static std::string text(std::string_view what, std::chrono::milliseconds elapsed, int columns);

 private:
  void tick();

  bool enabled_;
  std::string what_;
  std::chrono::steady_clock::time_point start_;
  long long shownTenths_ = -1;
  size_t shownWidth_ = 0;  // in characters; 0 while nothing is shown
};

}  // namespace kelvast::cli
