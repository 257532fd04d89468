// The two preparations of a run: once per command, what the environment gives every request
// (its variables, the values to keep secret, its identifier); once per saved request, the request
// with its placeholders replaced and the decisions about method, headers and body taken, as both
// the local run and the trace use it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records.h"
#include "exchange/prepared_request.h"
#include "report/secret_values.h"
#include "run/substitute.h"

namespace kelvast::run {

struct RunEnvironment {
  Variables variables;
  report::SecretValues secrets;
  std::string environmentID;
  // Every secret variable as (name, value), lowest first; filled by the outside-aware
  // preparation (run/outside.h), for the output that names a secret instead of showing it.
  std::vector<std::pair<std::string, std::string>> secretVariables;
};

// The environment's variables by trimmed name, the values of those marked secret, and its ID. A
// run without an environment takes a default RunEnvironment: no variables, no secrets, no ID.
RunEnvironment prepareEnvironment(const api::Environment& environment);

// What the service is asked to run for a saved request, with the run's environment; the request's
// own fields are moved, not copied.
api::RunPayload buildPayload(api::Request saved, std::string workspaceID,
                             const RunEnvironment& environment);

// The payload with its placeholders replaced and every decision about what is sent taken.
exchange::PreparedRequest prepareRequest(const api::RunPayload& payload,
                                         const Variables& variables);

// Header name to value after substitution; names exactly as typed, one entry per name.
using PreparedHeaders = std::map<std::string, std::string>;

// Trimmed and upper-cased; anything but GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS is GET.
std::string normalizeMethod(std::string_view method);

// True for PUT, POST, PATCH and DELETE, in any letter case.
bool shouldSendBody(std::string_view method);

// Substitutes names and values, skips blank names; a later entry of the same name wins.
PreparedHeaders prepareHeaders(const api::List<api::Header>& headers, const Variables& variables);

// True when some prepared name equals name ignoring case.
bool hasHeader(const PreparedHeaders& headers, std::string_view name);

// Form fields with names and values substituted, blank names left out, in list order.
std::vector<exchange::Field> prepareFields(const api::List<api::KeyValue>& fields,
                                           const Variables& variables);

// The body a request of this method and body mode sends (see exchange::BodyKind).
exchange::BodyKind chooseBody(std::string_view method, std::string_view bodyMode);

// The content type of a raw body by its body type (trimmed, any case); JSON when unknown.
std::string defaultBodyContentType(std::string_view bodyType);

}  // namespace kelvast::run
