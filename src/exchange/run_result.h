// One run's result as every writer of a report sees it: the request as it was prepared and what
// came back, whether from this machine or from the service.
#pragma once

#include "api/records.h"
#include "exchange/prepared_request.h"

namespace kelvast::exchange {

struct RunResult {
  PreparedRequest request;
  api::RunResponse response;
};

}  // namespace kelvast::exchange
