#include "commands/context.h"

#include <utility>

#include "commands/session.h"

namespace kelvast::commands {

Status Context::requireClient() {
  std::string token = sessionToken(config);
  if (token.empty()) return fail("run `kelvast login` first");
  client_.emplace(connect(std::move(token)));
  return {};
}

api::Client Context::connect(std::string token, std::chrono::milliseconds limit) const {
  api::Client client =
      api::Client::NewClient(config.APIBase, std::move(token), io.transport, limit);
  Sink& out = io.out;
  // Printed before the error itself, without a line break of its own.
  client.OnNotFound([&out](const std::string& url) {
    out.write("Resource not found (404) (" + out.outside(url) + ")");
  });
  return client;
}

}  // namespace kelvast::commands
