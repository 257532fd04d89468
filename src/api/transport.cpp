#include "api/transport.h"

#include <optional>

namespace kelvast::api {
namespace {

class HttpTransport final : public Transport {
 public:
  Result<net::Response> send(const net::Request& request, const Limits& limits) override {
    // A new bound needs a new handle; the usual case, one bound for the whole command, keeps
    // its connections.
    if (!http_ || limits.total != limits_.total || limits.connect != limits_.connect) {
      http_.emplace(net::Options{.totalTimeout = limits.total, .connectTimeout = limits.connect});
      limits_ = limits;
    }
    return http_->send(request);
  }

 private:
  std::optional<net::Client> http_;
  Limits limits_{};
};

}  // namespace

std::shared_ptr<Transport> httpTransport() {
  return std::make_shared<HttpTransport>();
}

}  // namespace kelvast::api
