// Variables of an environment and the placeholders ({{name}}) that they fill in a request.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"

namespace kelvast::run {

// Variable name to value. Absent when the run has no environment; an absent map and an empty one
// behave alike everywhere.
using Variables = std::optional<std::map<std::string, std::string>>;

// Names are the keys trimmed (blank ones skipped), values are kept exactly; the later of two equal
// names wins. An empty list gives no map.
Variables buildVariablesMap(const api::List<api::EnvironmentVariable>& variables);

// Replaces every placeholder in one left-to-right pass. With a non-empty map a name the map lacks
// is removed; without one the text comes back unchanged. Inserted values are never searched again.
std::string replacePlaceholders(std::string_view value, const Variables& variables);

}  // namespace kelvast::run
