// The inside of net::Pool, for the HTTP layer: it alone sees libcurl's handles.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/pool.h"

namespace kelvast::net {

// libcurl's process-wide set-up, done once before the first handle of any kind is made.
void initCurlOnce();

class Pool::Driver {
 public:
  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Runs the transfer the easy handle is set up for on the driver thread, over the pool's
  // connections, and returns libcurl's result for it once it has ended; the handle is then out
  // of the pool again. Called from any number of threads at once, each with a handle of its own
  // that nothing else touches until this returns.
  CURLcode perform(CURL* easy);

 private:
  struct Job {
    CURL* easy = nullptr;
    CURLcode result = CURLE_OK;
    bool done = false;
  };

  void run();
  void finish(Job* job, CURLcode result);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<Job*> queued_;  // handed in by callers, not yet added to the multi handle
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kelvast::net
