#include "api/client.h"

#include <cstdlib>
#include <utility>

#include "console.h"
#include "text/unicode.h"

namespace kelvast::api {

Client::Client(std::string baseURL, std::string token, std::chrono::milliseconds limit)
    : baseURL_(std::move(baseURL)),
      token_(std::move(token)),
      http_(net::Options{.totalTimeout = limit}) {}

Client Client::NewClient(std::string_view baseURL, std::string token,
                         std::chrono::milliseconds limit) {
  while (!baseURL.empty() && baseURL.back() == '/')
    baseURL.remove_suffix(1);
  return Client(std::string(baseURL), std::move(token), limit);
}

Result<Client> requireClient(const store::Config& cfg) {
  // CI jobs authenticate through the environment, with no token on disk. Only the client gets
  // it, never cfg, so a command that saves the configuration keeps the stored token.
  std::string token;
  if (const char* fromEnvironment = std::getenv("KELVAST_TOKEN")) {
    token = text::trim(fromEnvironment);
  }
  if (token.empty()) token = cfg.Token;
  if (token.empty()) return fail("run `kelvast login` first");
  return Client::NewClient(cfg.APIBase, std::move(token));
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
  if (jsonBody) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = *jsonBody;
    req.hasBody = true;
  }
  return req;
}

Result<std::string> Client::exchange(net::Request request, bool print404) {
  if (!token_.empty()) request.headers.emplace_back("Authorization", "Bearer " + token_);
  auto resp = http_.send(request);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 200 && resp->status <= 299) return std::move(resp->body);

  // A body that is not an object with a string "message" leaves the message empty.
  std::string message;
  if (auto body = json::decode<APIErrorBody>(resp->body)) message = std::move(body->Message);
  if (message.empty()) message = "API error (" + std::to_string(resp->status) + ")";
  if (resp->status == 404 && print404) {
    console::out("Resource not found (404) (" + request.url + ")");
  }
  return fail(std::move(message));
}

}  // namespace kelvast::api
