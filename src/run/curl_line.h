// A prepared request as a curl command line, for pasting into a ticket or a shell: substituted,
// quoted for the platform's shell, its secrets left as references to the environment.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "exchange/prepared_request.h"

namespace kelvast::run {

// The environment variable a secret named name is given through.
std::string secretVariableName(std::string_view name);

// One line (a body's own line breaks aside) that makes curl send what a local run would send.
// Every value of secretVariables (name, value) found anywhere in it becomes a reference to the
// secret's environment variable, ${KELVAST_SECRET_<name>}; under a name no shell can reference
// it becomes *** instead. Values shorter than report::kMinSecretChars are left, as masking
// leaves them.
std::string curlCommandLine(const exchange::PreparedRequest& request,
                            std::span<const std::pair<std::string, std::string>> secretVariables);

}  // namespace kelvast::run
