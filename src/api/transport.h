// How the service client's exchanges travel: over HTTP in the program, through a fake in the
// tests of the commands, which then run in-process with no service to start.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "error.h"
#include "net/http.h"

namespace kelvast::api {

// The bounds of one exchange.
struct Limits {
  std::chrono::milliseconds total;  // the whole exchange; zero for none
  std::chrono::milliseconds connect{net::Options{}.connectTimeout};  // lookup, TCP and TLS
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and returns the reply whatever its status; fails only when no reply came.
  virtual Result<net::Response> send(const net::Request& request, const Limits& limits) = 0;
  // A transport of the same kind for another thread, which may send while this one does; null
  // when this one's exchanges must take turns instead.
  virtual std::shared_ptr<Transport> forAnotherThread() const { return nullptr; }
};

// The transport of the program: HTTP through one connection cache while the limits stay the
// same; the first exchange makes it. onExchange, when given, is told of every exchange.
std::shared_ptr<Transport> httpTransport(
    std::function<void(const net::ExchangeNote&)> onExchange = {});

}  // namespace kelvast::api
