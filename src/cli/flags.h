// The option scanners every command handler reads its arguments through. There is no declared
// set of options: anything that looks like an option is stored, and each handler picks out the
// names it knows.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace kelvast::cli {

// Option name (leading dashes removed, case kept) to value; the last occurrence wins.
using Flags = std::map<std::string, std::string>;

// Collects every option into a map. "--name=v" and "--name v" give v; an option with no value
// after it reads "true"; a value that begins with "-" must be written with "=". Arguments made
// of dashes only are skipped.
Flags parseFlags(std::span<const std::string> args);

// The first argument that is neither an option nor an option's value, split at ",", each piece
// trimmed, empty pieces dropped. Later such arguments are ignored.
std::vector<std::string> parseTrailingList(std::span<const std::string> args);

// The first argument that is neither an option nor an option's value, unchanged; "" when none.
std::string firstArg(std::span<const std::string> args);

// "Key: value, Key2: value2" as headers. Blank input gives an unset list; otherwise the list is
// set, even when every piece was malformed and dropped.
api::List<api::Header> parseHeaders(std::string_view input);

// The value stored under name, "" when absent (absent and empty read the same).
std::string flagValue(const Flags& flags, std::string_view name);

// The value stored under name with Unicode white space removed at both ends.
std::string trimmedFlag(const Flags& flags, std::string_view name);

// True when a flag option was given: its value is non-empty, whatever it says (so "--trace
// false" switches tracing on, and "--trace=" leaves it off).
bool flagPresent(const Flags& flags, std::string_view name);

}  // namespace kelvast::cli
