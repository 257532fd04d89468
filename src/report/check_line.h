// The line a failed check prints on standard error. It lives here, above checks/, because the
// actual value is a response's content and passes the secret values' masking like every other
// part of a report.
#pragma once

#include <string>

#include "checks/check.h"
#include "report/secret_values.h"

namespace kelvast::report {

// `check failed: <expression> (actual <value>)`, `(actual none)` when the query found nothing;
// secrets masked, control characters escaped, a long actual value cut short.
std::string checkFailureLine(const checks::Verdict& verdict, const SecretValues& secrets);

}  // namespace kelvast::report
