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
  return api::Client::NewClient(store::serviceBase(config), std::move(token), io.transport, limit);
}

std::optional<api::Client> Context::connectAnother(std::chrono::milliseconds limit) const {
  std::shared_ptr<api::Transport> transport = io.transport->forAnotherThread();
  if (!transport || !client_) return std::nullopt;
  return api::Client::NewClient(client_->BaseURL(), client_->Token(), std::move(transport), limit);
}

void showNotFound(Sink& out, const Error& error) {
  // Before the error itself, without a line break of its own.
  if (error.showNotFound)
    out.write("Resource not found (404) (" + out.outside(error.address) + ")");
}

}  // namespace kelvast::commands
