// The four patterns that decide what a run substitutes and what a trace hides. They are compiled
// once, before anything else happens, and only read afterwards.
#pragma once

#include <re2/re2.h>

namespace kelvast::exec {

// Compiles all four patterns; main calls it first so that no command pays for them later. Each
// accessor also compiles its pattern on first use, so calling it earlier is never required.
void compilePatterns();

// A variable name between double braces, spaces allowed inside the braces; group 1 is the name.
const RE2& placeholderRegex();
// Header, form-field and JSON member names whose values are secrets.
const RE2& sensitiveKeyRegex();
// Query-parameter names whose values are secrets.
const RE2& sensitiveQueryRegex();
// A secret assignment inside a body that is not JSON; group 1 is the word, group 2 the value.
const RE2& sensitiveBodyRegex();

}  // namespace kelvast::exec
