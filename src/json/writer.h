// Writing JSON: compact for the wire, indented by two spaces for the configuration file and the
// trace. Strings are escaped the same way everywhere (see appendString).
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace kelvast::json {

// Appends s as a JSON string literal, quotes included: `"` and `\` escaped with a backslash; \n \r
// \t; other controls as \u00XX (lower-case hex); `<` `>` `&` as \u003c \u003e \u0026 so the text
// is safe inside HTML; U+2028 and U+2029 escaped; each byte that is not valid UTF-8 as \ufffd.
void appendString(std::string& out, std::string_view s);

// Appends the shortest decimal form that reads back to d: the fewest significant digits that do,
// in plain notation for magnitudes in [1e-6, 1e21) and for zero (digits, then zeros up to the
// point: 12345678901234567000), otherwise exponent notation such as 1e+21 or 1.5e-7.
void appendNumber(std::string& out, double d);

// Writes a value. Object members come out in byte order of their names (the order of the map).
void appendValue(std::string& out, const Value& v);
void appendValueIndented(std::string& out, const Value& v, int depth = 0);

std::string writeCompact(const Value& v);
std::string writeIndented(const Value& v);

// Writing helpers for indented output: a line feed followed by two spaces per level.
void appendNewlineIndent(std::string& out, int depth);

}  // namespace kelvast::json
