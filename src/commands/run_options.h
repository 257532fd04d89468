// What a run is asked for beyond running, shared by run-request and collection run: its checks,
// its limits, its outside variables and the form of its output, all read before anything is
// sent; and the verdicts of the checks that apply to one saved request.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "api/records.h"
#include "checks/check.h"
#include "cli/options.h"
#include "error.h"
#include "exchange/run_result.h"
#include "report/run_json.h"
#include "run/outside.h"

namespace kelvast::commands {

struct RunOptions {
  // --fail, --expect-status, each --assert: in that order.
  std::vector<checks::Check> checks;
  // --assert-file: the checks before its first section, then its sections.
  checks::CheckFile checkFile;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connectTimeout;
  bool json = false;
  bool curl = false;
  run::OutsideVariables outside;
};

// Reads and checks every option a run takes; the usage error of the first bad one.
Result<RunOptions> readRunOptions(const cli::Options& options);

// The checks for one saved request, in order: the command line's, the check file's before its
// first section, then those of each section that covers the request. A section with a status
// check replaces every other status check for its requests. With statusByDefault, a request left
// without any status check gets "status < 400" first.
std::vector<checks::Check> checksFor(const RunOptions& run, const api::Request& request,
                                     bool statusByDefault);

// Each check, in order, with its verdict on the result; the actual value of one that reads a
// sensitive name is masked as the trace masks it, for the failure line and the document alike.
std::vector<checks::Verdict> judge(std::span<const checks::Check> checks,
                                   const exchange::RunResult& result);

// The verdicts as the run document lists them.
std::vector<report::CheckVerdict> forDocument(std::span<const checks::Verdict> verdicts);

// A failure in which no answer came: the connection, a limit, a body past the cap.
bool isNoAnswer(const Error& error);

}  // namespace kelvast::commands
