/*
 * Sends JSON requests to the service and turns each reply into either the body text or an Error. A
 * request is built from the base URL and a path, then passes through exchange, which adds the
 * token, bounds the time, sends it through the shared transport and sorts the reply by status.
 * Transport failures are returned unchanged.
 */
#include "api/client.h"

#include <algorithm>
#include <utility>

namespace kelvast::api {

Client::Client(std::string baseURL, std::string token, std::shared_ptr<Transport> transport,
               std::chrono::milliseconds limit)
    : baseURL_(std::move(baseURL)),
      token_(std::move(token)),
      transport_(std::move(transport)),
      limit_(limit) {}

Client Client::NewClient(std::string_view baseURL, std::string token,
                         std::chrono::milliseconds limit) {
  return NewClient(baseURL, std::move(token), httpTransport(), limit);
}

Client Client::NewClient(std::string_view baseURL, std::string token,
                         std::shared_ptr<Transport> transport, std::chrono::milliseconds limit) {
  while (!baseURL.empty() && baseURL.back() == '/')
    baseURL.remove_suffix(1);
  return Client(std::string(baseURL), std::move(token), std::move(transport), limit);
}

Result<std::string> Client::Do(std::string_view method, std::string_view path,
                               const std::string* jsonBody) {
  return exchange(newRequest(method, path, jsonBody), true);
}

net::Request Client::newRequest(std::string_view method, std::string_view path,
                                const std::string* jsonBody) const {
  net::Request req;
  req.method = std::string(method);
  req.url = baseURL_ + std::string(path);
  // A null pointer means no body, while an empty string still sets hasBody and the content type.
  if (jsonBody) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = *jsonBody;
    req.hasBody = true;
  }
  return req;
}

Result<std::string> Client::exchange(net::Request request, bool reportNotFound) {
  if (!token_.empty()) request.headers.emplace_back("Authorization", "Bearer " + token_);
  Limits limits{.total = limit_};
  if (deadline_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline_ - std::chrono::steady_clock::now());
    // The cast drops fractions, so 0.9 ms left counts as 0 and fails here; passed on, that zero
    // would mean no limit at all.
    if (left <= std::chrono::milliseconds{0}) {
      return fail(ErrorKind::Timeout, "no time left to ask " + request.method + " " + request.url);
    }
    // A zero limit means none, so the time left is the only bound then.
    limits.total = limits.total.count() == 0 ? left : std::min(limits.total, left);
    limits.connect = std::min(limits.connect, left);
  }
  auto resp = transport_->send(request, limits);
  if (!resp) return std::unexpected(resp.error());
  // Any status outside 200 to 299, a redirect included, becomes an error below.
  if (resp->status >= 200 && resp->status <= 299) return std::move(resp->body);

  // A body that is not an object with a string "message" leaves the message empty.
  std::string message;
  if (auto body = json::decode<APIErrorBody>(resp->body)) message = std::move(body->Message);
  if (message.empty()) message = "API error (" + std::to_string(resp->status) + ")";
  Error error{std::move(message),
              resp->status == 401 ? ErrorKind::Unauthorized : ErrorKind::Service, resp->status};
  // Only a 404 carries the address; the URL can be moved out because the request is no longer
  // needed.
  if (resp->status == 404) {
    error.address = std::move(request.url);
    error.showNotFound = reportNotFound;
  }
  return failWith(std::move(error));
}

}  // namespace kelvast::api
