// The four patterns that decide what a run substitutes and what a trace hides. Each is compiled
// on its first use, so commands that never substitute or mask never pay for them.
#pragma once

#include <re2/re2.h>

namespace kelvast::report {

// A variable name between double braces, spaces allowed inside the braces; group 1 is the name.
const RE2& placeholderRegex();
// Header, form-field and JSON member names whose values are secrets.
const RE2& sensitiveKeyRegex();
// Query-parameter names whose values are secrets.
const RE2& sensitiveQueryRegex();
// A secret assignment inside a body that is not JSON; group 1 is the word, group 2 the value.
const RE2& sensitiveBodyRegex();

}  // namespace kelvast::report
