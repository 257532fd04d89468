// What a run takes from outside the saved environment: variables from a file, the environment
// and the command line, secrets from a file and the environment, and its time limits.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records.h"
#include "error.h"
#include "run/prepare.h"

namespace kelvast::run {

using NamedValues = std::vector<std::pair<std::string, std::string>>;

// Each list lowest first: a later entry of a name wins over an earlier one.
struct OutsideVariables {
  NamedValues plain;     // a variables file, KELVAST_VAR_<NAME>, --var
  NamedValues secret;    // a secrets file, KELVAST_SECRET_<NAME>: above every plain one
  NamedValues maskOnly;  // secrets only masked, never substituted: a run on the service
};

// The environment's variables (none when saved is null) with the outside ones on top; the
// outside secrets join the values kept secret, and every secret variable is kept by name.
RunEnvironment prepareEnvironment(const api::Environment* saved, const OutsideVariables& outside);

// NAME=VALUE lines: blank lines and lines starting with '#' are skipped, the name is trimmed, the
// value kept as written (a CR before the line feed dropped). A line without '=' or with a blank
// name fails as "<source> line <n>: expected NAME=VALUE", never quoting the line, which may hold
// a secret.
Result<NamedValues> parseVariableLines(std::string_view text, std::string_view source);

// --var's NAME=VALUE; the name trimmed and not blank.
Result<std::pair<std::string, std::string>> parseVariableArgument(std::string_view argument,
                                                                  std::string_view option);

// "500ms", "30s", "2m", or a bare number of seconds; more than zero. The error names option.
Result<std::chrono::milliseconds> parseDuration(std::string_view text, std::string_view option);

}  // namespace kelvast::run
