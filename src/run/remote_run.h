// Running a saved request on the service: the payload goes as it is, placeholders and all, for the
// service to substitute; the request prepared here only travels on to the trace.
#pragma once

#include <functional>

#include "api/client.h"
#include "api/records.h"
#include "error.h"
#include "exchange/prepared_request.h"
#include "exchange/run_result.h"

namespace kelvast::run {

// progress, when given, is called now and then while the service runs the request.
Result<exchange::RunResult> runRemote(api::Client& client, const api::RunPayload& payload,
                                      exchange::PreparedRequest request,
                                      std::function<void()> progress = {});

}  // namespace kelvast::run
