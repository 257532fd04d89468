// KELVAST_DEBUG: a line on standard error for every exchange with a server, the service's and a
// local run's alike, for finding out where a slow or failing command spends its time.
#pragma once

#include <functional>

#include "net/http.h"
#include "report/secret_values.h"

namespace kelvast::commands {

inline constexpr const char* kDebugVariable = "KELVAST_DEBUG";

// What the HTTP layer is to call for each exchange: empty unless KELVAST_DEBUG is set and not
// blank. secrets, when given, outlives the function and is masked in every line.
std::function<void(const net::ExchangeNote&)> exchangeLog(
    const report::SecretValues* secrets = nullptr);

}  // namespace kelvast::commands
