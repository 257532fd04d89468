/*
 * Carries exchanges over HTTP through a net::Client that is made on the first send and replaced
 * when the limits change.
 */
#include "api/transport.h"

#include <optional>
#include <utility>

namespace kelvast::api {
namespace {

class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(std::function<void(const net::ExchangeNote&)> onExchange)
      : onExchange_(std::move(onExchange)) {}

  Result<net::Response> send(const net::Request& request, const Limits& limits) override {
    // A new bound needs a new handle; the usual case, one bound for the whole command, keeps
    // its connections.
    if (!http_ || limits.total != limits_.total || limits.connect != limits_.connect) {
      net::Options options;
      options.totalTimeout = limits.total;
      options.connectTimeout = limits.connect;
      options.onExchange = onExchange_;
      http_.emplace(std::move(options));
      // Remembered so that the next send compares with the bounds the current handle was built
      // with.
      limits_ = limits;
    }
    return http_->send(request);
  }

  // Only the observer is passed on; the new transport makes its own handle on its first send. The
  // observer may therefore be called from several threads at once.
  std::shared_ptr<Transport> forAnotherThread() const override {
    return std::make_shared<HttpTransport>(onExchange_);
  }

 private:
  std::function<void(const net::ExchangeNote&)> onExchange_;
  std::optional<net::Client> http_;
  Limits limits_{};
};

}  // namespace

std::shared_ptr<Transport> httpTransport(std::function<void(const net::ExchangeNote&)> onExchange) {
  return std::make_shared<HttpTransport>(std::move(onExchange));
}

}  // namespace kelvast::api
