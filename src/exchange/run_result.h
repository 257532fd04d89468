// One run's result as every writer of a report sees it: the request as it was prepared and what
// came back, whether from this machine or from the service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/records.h"
#include "exchange/prepared_request.h"

namespace kelvast::exchange {

// Milliseconds from the start of a local run's last exchange to each of its steps.
struct Timings {
  int64_t dnsMs = 0;
  int64_t connectMs = 0;
  int64_t tlsMs = 0;
  int64_t firstByteMs = 0;
  int64_t totalMs = 0;
};

struct RunResult {
  PreparedRequest request;
  api::RunResponse response;
  // A local run's response header fields as (name, value) in arrival order, a name repeated
  // for each field; empty for a run on the service, whose answer keeps no order.
  std::vector<std::pair<std::string, std::string>> headerFields{};
  std::optional<Timings> timings{};
};

}  // namespace kelvast::exchange
