// A run's requests as a JUnit XML report, the one file that CI test reporters read: one
// <testsuite> per invocation, one <testcase> per request. Several invocations that name the same
// file end with one report: each adds its suite to what is there.
//
// The writer takes text that is already masked: names, messages and failure texts go into the
// file as given, so the caller masks them (by name and by secret value) before they get here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace kelvast::report {

struct JUnitCase {
  enum class Outcome : unsigned char {
    Passed,
    Failed,   // it answered, and checks failed: message and text say which
    Error,    // no answer: message and text say why
    Skipped,  // not run: message says why
  };
  std::string classname;  // the collection and its folders joined with "."
  std::string name;       // the request's name; the writer makes it unique within the file
  double seconds = 0;
  Outcome outcome = Outcome::Passed;
  std::string message;  // one line for the reporter's summary
  std::string text;     // the whole story, lines kept
  int attempts = 1;     // more than one is told in the case's output
};

struct JUnitSuite {
  std::string name;         // the workspace and the path that was run
  std::string workspace;    // properties of the suite
  std::string environment;  // the environment's name; empty when none was used
  std::string mode;         // "local" or "remote"
  std::vector<JUnitCase> cases;
};

// The document for these suites: totals recomputed from the cases, case names as given. Text
// XML 1.0 cannot hold (control characters other than tab, line feed and carriage return,
// invalid UTF-8) is shown escaped as \x1b or replaced by U+FFFD.
std::string formatJUnit(const std::vector<JUnitSuite>& suites);

// The suites of a document formatJUnit wrote. An empty text has none; anything else that is not
// a <testsuites> document is refused.
Result<std::vector<JUnitSuite>> parseJUnit(std::string_view xml);

// Adds suite to the report at path (a new one when there is none): names that are already used
// in the file get " (2)", " (3)" and so on, and the file is replaced as one step. Writers take
// turns through the lock file path + ".lock", waiting up to lockWaitMs for it.
Status writeJUnit(const std::string& path, JUnitSuite suite, int lockWaitMs = 10'000);

}  // namespace kelvast::report
