// What a run's response must show: one check per --assert expression, per line of an
// --assert-file, and one each for --fail and --expect-status. A check is parsed before anything is
// sent, so a typing mistake costs no request; each is then judged against the one result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/jsonpath.h"
#include "error.h"
#include "exchange/run_result.h"
#include "json/value.h"

namespace re2 {
class RE2;
}

namespace kelvast::checks {

enum class Query { Status, Header, Body, JsonPath, Duration, Bytes };

enum class Predicate {
  Equal,
  NotEqual,
  Less,
  LessOrEqual,
  Greater,
  GreaterOrEqual,
  Contains,
  StartsWith,
  EndsWith,
  Matches,
  Exists,
  IsEmpty,
  // The two that only --fail and --expect-status build.
  StatusBelow400,
  StatusIn,
};

// A status code, or a class (4xx) as the range 400 to 499.
struct StatusRange {
  int64_t low = 0;
  int64_t high = 0;
};

struct Check {
  // As given, leading and trailing blanks removed: the failure line repeats it.
  std::string expression;
  Query query = Query::Status;
  // The header name of `header "Name"`.
  std::string headerName;
  // The path of `jsonpath "..."`.
  Path path;
  bool count = false;
  bool negated = false;
  Predicate predicate = Predicate::Exists;
  // The value compared against; null for the predicates that take none.
  json::Value value;
  // Compiled once when the check is parsed; shared so that checks copy cheaply.
  std::shared_ptr<const re2::RE2> pattern;
  std::vector<StatusRange> statuses;
};

struct Verdict {
  bool passed = false;
  // The value the query found, written as a JSON value (a string quoted); none when the query
  // found nothing. Not masked: the failure line masks it.
  std::optional<std::string> actual;
  std::string expression;
};

// One expression; a usage error `invalid check "<expression>": <what is wrong, and where>`.
Result<Check> parseCheck(std::string_view expression);

// The checks a "[<request path>]" line of a check file starts: they apply to the request at that
// path, or to every request below a folder path, besides the checks before the first section.
struct CheckSection {
  std::string path;  // between the brackets, trimmed
  std::vector<Check> checks;
  // A status check among them replaces every other status check for the requests it covers.
  bool judgesStatus() const;
};

struct CheckFile {
  std::vector<Check> common;  // before the first section
  std::vector<CheckSection> sections;
};

// One expression a line; lines that are blank or start with # (after blanks) are skipped, and a
// line "[<request path>]" starts a section. An expression that does not parse, or a section
// without a path, is reported with the file's name and its line number.
Result<CheckFile> loadCheckFile(const std::string& path);

// The check of --fail: the status is below 400.
Check failCheck();

// The check of --expect-status: codes and classes, comma-separated (200,201,3xx).
Result<Check> parseExpectStatus(std::string_view list);

Verdict evaluate(const Check& check, const exchange::RunResult& result);

}  // namespace kelvast::checks
