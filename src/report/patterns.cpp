#include "report/patterns.h"

namespace kelvast::report {
namespace {

// UTF-8 text, so (?i) folds non-ASCII letters (the long s, the Kelvin sign) as well; \s and \w
// stay ASCII classes. A pattern never writes to the log: the program's standard error belongs to
// its own messages.
RE2::Options patternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  return options;
}

}  // namespace

const RE2& placeholderRegex() {
  static const RE2 re(R"({{\s*([\w-]+)\s*}})", patternOptions());
  return re;
}

const RE2& sensitiveKeyRegex() {
  static const RE2 re(
      R"((?i)(password|pass|token|secret|authorization|api[_-]?key|cookie|set-cookie))",
      patternOptions());
  return re;
}

const RE2& sensitiveQueryRegex() {
  static const RE2 re(R"((?i)(password|pass|token|secret|api[_-]?key))", patternOptions());
  return re;
}

const RE2& sensitiveBodyRegex() {
  static const RE2 re(R"((?i)(password|pass|token|secret|api[_-]?key)=([^&\s]+))",
                      patternOptions());
  return re;
}

}  // namespace kelvast::report
