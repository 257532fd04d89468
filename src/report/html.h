// A run as one HTML page that opens from disk with no network: the summary, a chart of the
// requests' durations, and each request with its checks and its trace, the failed ones first.
//
// The writer takes text that is already masked (by name and by secret value), as the JUnit
// writer does; it only escapes it. The page loads nothing and runs nothing: a policy in the page
// forbids every fetch and every script, and it holds neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace kelvast::report {

struct HtmlCheck {
  std::string expression;  // as given
  bool passed = false;
  std::string actual;  // the value found as the failure line shows it; empty for none
};

struct HtmlRequest {
  enum class Outcome : unsigned char { Passed, Failed, NoAnswer, NotRun };
  Outcome outcome = Outcome::Passed;
  std::string path;  // "Collection/Folder/Request"
  std::string method;
  int status = 0;  // 0 without an answer
  std::string statusText;
  std::string error;   // why no answer came; empty when one did
  double seconds = 0;  // the last attempt's duration
  int attempts = 1;
  std::vector<HtmlCheck> checks;
  std::string trace;  // the trace as printed without colour; empty when not run
};

struct HtmlReport {
  std::string title;                         // the workspace and the path that was run
  std::string workspace, environment, mode;  // environment empty when none; mode local|remote
  std::string generatedAt;                   // "2027-01-02T11:36:19Z"
  int requests = 0, passed = 0, failed = 0, noAnswer = 0, notRun = 0;
  std::int64_t durationMs = 0;
  std::vector<HtmlRequest> results;  // in the run's order
};

// A trace longer than this is cut at the last line boundary before it, with a line that says how
// many bytes were left out: a browser cannot lay out hundreds of megabytes of <pre>.
inline constexpr std::size_t kHtmlTraceLimit = std::size_t{2} << 20;

// The page. Every text is escaped: markup characters as references, control characters other
// than tab and line feed shown as \xNN, invalid UTF-8 as U+FFFD.
std::string formatHtmlReport(const HtmlReport& report);

// formatHtmlReport into path, replaced as one step.
Status writeHtmlReport(const std::string& path, const HtmlReport& report);

}  // namespace kelvast::report
