#include "run/remote_run.h"

#include <utility>

namespace kelvast::run {

Result<exchange::RunResult> runRemote(api::Client& client, const api::RunPayload& payload,
                                      exchange::PreparedRequest request,
                                      std::function<void()> progress) {
  auto response = client.RunRemote(payload, std::move(progress));
  if (!response) return std::unexpected(response.error());
  return exchange::RunResult{.request = std::move(request), .response = std::move(*response)};
}

}  // namespace kelvast::run
