// One saved request's run as every report of it sees it — what was prepared, each attempt, the
// verdicts of its checks and how it ended — and the report files a run writes from such records:
// a JUnit XML report, an HTTP archive and an HTML page, each masked.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/records.h"
#include "checks/check.h"
#include "cli/options.h"
#include "error.h"
#include "exchange/prepared_request.h"
#include "exchange/run_result.h"
#include "report/secret_values.h"

namespace kelvast::commands {

enum class RunOutcome : unsigned char {
  Passed,
  Failed,    // it answered and a check failed, or it could not be run
  NoAnswer,  // the last attempt got no answer
  NotRun,    // a run that stopped early never reached it
};

struct RunAttempt {
  std::optional<exchange::RunResult> result;  // the answer
  std::optional<Error> error;                 // or why none came, masked
  std::chrono::milliseconds took{0};
  std::chrono::system_clock::time_point startedAt{};
};

struct RunRecord {
  api::Request saved;
  std::string path;  // collection/folders/name
  exchange::PreparedRequest prepared;
  std::vector<checks::Check> checks;
  std::vector<RunAttempt> attempts;  // the last one decides
  std::vector<checks::Verdict> verdicts;
  RunOutcome outcome = RunOutcome::NotRun;
  // Failed for a reason other than a check or a missing answer (the service refused the run,
  // the request cannot be sent as saved): the command's own failure.
  bool couldNotRun = false;

  const RunAttempt* last() const { return attempts.empty() ? nullptr : &attempts.back(); }
  // The first check that failed; null when none did.
  const checks::Verdict* firstFailed() const;
  // Every attempt's time together.
  std::chrono::milliseconds took() const;
};

// The verdicts of the checks on the last attempt's answer and the outcome they make.
void settle(RunRecord& record);

struct RunCounts {
  int requests = 0;
  int passed = 0;
  int failed = 0;
  int noAnswer = 0;
  int notRun = 0;
};

RunCounts countOutcomes(std::span<const RunRecord> records);

// What the reports say of the run as a whole.
struct RunReportInfo {
  std::string title;  // the workspace and the path that was run
  std::string workspace;
  std::string environment;  // its name; empty when none was used
  bool remote = false;
  std::chrono::milliseconds took{0};
};

// Whether the options ask for a report file.
bool wantsReports(const cli::Options& options);

// Writes each report the options ask for (--report-junit, --har, --report-html), masked by
// name and by the secret values; the first failure to write one.
Status writeReports(const cli::Options& options, std::span<const RunRecord> records,
                    const RunReportInfo& info, const report::SecretValues& secrets);

}  // namespace kelvast::commands
