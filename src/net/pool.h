// One connection cache for exchanges in flight together: clients on several threads that share a
// pool send over its connections, and a connection one exchange leaves open serves the next.
#pragma once

#include <memory>

namespace kelvast::net {

// A libcurl multi handle and the one thread that drives it. Clients given the pool
// (Options::pool) hand each exchange to that thread and wait for its end; their callbacks run
// there meanwhile. Each client stays single-threaded; any number of clients, on any threads, may
// share one pool. Destroying the pool stops and joins its thread and closes its connections; the
// clients hold it, so none of their exchanges can still be in flight then.
class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The multi handle and its thread, for the HTTP layer only (net/pool_driver.h).
  class Driver;
  Driver& driver() { return *driver_; }

 private:
  std::unique_ptr<Driver> driver_;
};

}  // namespace kelvast::net
