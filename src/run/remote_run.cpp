#include "run/remote_run.h"

#include <utility>

namespace kelvast::run {

Result<exchange::RunResult> runRemote(api::Client& client, const api::RunPayload& payload,
                                      exchange::PreparedRequest request,
                                      std::function<void()> progress) {
  auto response = client.RunRemote(payload, std::move(progress));
  if (!response) return std::unexpected(response.error());
  // The service answers 200 even when it could not reach the target; the reason then comes in
  // place of a status, and showing "Status: 0" would pass the failure off as a success. The
  // kind is the one a local run's failed exchange carries.
  if (response->Status == 0 && !response->Error.empty()) {
    return fail(ErrorKind::Network, "remote run failed: " + response->Error);
  }
  return exchange::RunResult{.request = std::move(request), .response = std::move(*response)};
}

}  // namespace kelvast::run
