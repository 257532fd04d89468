// Sending a prepared request from this machine: its body encoded, the exchange itself, and the
// answer captured as the service would report it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "error.h"
#include "exchange/prepared_request.h"
#include "exchange/run_result.h"
#include "json/value.h"
#include "net/http.h"
#include "report/secret_values.h"

namespace kelvast::run {

// Sends the request and captures the answer; the result carries the request back for the trace.
// Fails with "url is required" for a blank URL, otherwise only with the HTTP layer's error, whose
// URL is masked as the trace masks it: sensitive query parameters, a user-info password and the
// secret values. progress, when given, is called now and then while the exchange is on its way;
// onExchange, when given, is told of each exchange (each redirect hop is one) as it ends.
// Nothing is kept between calls but the connections of limits.pool, so several runs may be in
// flight at once; through a pool, progress is called on the pool's thread.
// The connection's limit and the form of a timeout's message (net::Options::nameTheWait), beyond
// the prepared request's own limit on the whole exchange.
struct LocalLimits {
  std::chrono::milliseconds connectTimeout{30000};
  bool nameTheWait = false;
  // Sends over the pool's connections (net::Options::pool), so that runs in turn or at once
  // reuse them; null: each run opens its own.
  std::shared_ptr<net::Pool> pool{};
};

Result<exchange::RunResult> runLocal(exchange::PreparedRequest prepared,
                                     const report::SecretValues& secrets,
                                     std::function<void()> progress = {},
                                     const LocalLimits& limits = {},
                                     std::function<void(const net::ExchangeNote&)> onExchange = {});

// A body as sent, with the content type that names its encoding.
struct EncodedBody {
  std::string body;
  std::string contentType;
};

// A multipart form of the fields under a fresh random boundary.
Result<EncodedBody> encodeFormData(std::span<const exchange::Field> fields);
// The same with a given boundary.
EncodedBody encodeFormData(std::span<const exchange::Field> fields, std::string_view boundary);

// name=value pairs, names in byte order, each name's values in list order, query-escaped.
EncodedBody encodeURLEncoded(std::span<const exchange::Field> fields);

// Each field's values joined by ", "; none when the response had no field at all.
std::optional<std::map<std::string, json::Value>> flattenHeaders(
    const std::vector<net::HeaderField>& fields);

// The standard reason phrase of a status code; empty for codes without one.
std::string_view statusText(int code);

}  // namespace kelvast::run
