#include "net/pool.h"

#include <algorithm>
#include <system_error>

#include "net/pool_driver.h"

namespace kelvast::net {

namespace {
// The longest the driver sleeps in one wait. libcurl shortens it to its own next deadline, and a
// handle handed in or a stop wakes the driver at once, so this only bounds how long a missed
// wake-up could cost.
constexpr int kLongestWaitMs = 1000;
}  // namespace

Pool::Pool() : driver_(std::make_unique<Driver>()) {}
Pool::~Pool() = default;

Pool::Driver::Driver() {
  initCurlOnce();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without its thread the pool fails every transfer handed to it; see perform().
  }
}

Pool::Driver::~Driver() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
  }
  // Closes the connections left in the cache.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

CURLcode Pool::Driver::perform(CURL* easy) {
  if (!thread_.joinable()) return CURLE_FAILED_INIT;
  Job job{.easy = easy};
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(&job);
  }
  curl_multi_wakeup(multi_);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&job] { return job.done; });
  return job.result;
}

// The job lives on its caller's stack: once done is set, the caller may return, so nothing here
// touches the job after that.
void Pool::Driver::finish(Job* job, CURLcode result) {
  {
    std::lock_guard lock(mutex_);
    job->result = result;
    job->done = true;
  }
  finished_.notify_all();
}

void Pool::Driver::run() {
  std::vector<Job*> running;
  std::vector<Job*> arrived;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      arrived.swap(queued_);
    }
    for (Job* job : arrived) {
      if (curl_multi_add_handle(multi_, job->easy) == CURLM_OK) {
        running.push_back(job);
      } else {
        finish(job, CURLE_FAILED_INIT);
      }
    }
    arrived.clear();

    int active = 0;
    curl_multi_perform(multi_, &active);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message goes with the handle's removal: read it first.
      CURL* easy = message->easy_handle;
      CURLcode result = message->data.result;
      curl_multi_remove_handle(multi_, easy);
      auto it = std::ranges::find(running, easy, &Job::easy);
      if (it == running.end()) continue;
      Job* job = *it;
      running.erase(it);
      finish(job, result);
    }
    curl_multi_poll(multi_, nullptr, 0, kLongestWaitMs, nullptr);
  }
  // The clients hold the pool, so it stops with nothing in flight; should anything be, its
  // caller is not left waiting.
  for (Job* job : running) {
    curl_multi_remove_handle(multi_, job->easy);
    finish(job, CURLE_ABORTED_BY_CALLBACK);
  }
  std::lock_guard lock(mutex_);
  for (Job* job : queued_) {
    job->result = CURLE_ABORTED_BY_CALLBACK;
    job->done = true;
  }
  queued_.clear();
  finished_.notify_all();
}

}  // namespace kelvast::net
