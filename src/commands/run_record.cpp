/*
 * Settles how each request ended and writes the finished records as JUnit, HAR and HTML reports.
 * settle must run before any report or count is made, since those read the outcome and verdicts it
 * stores. writeReports then calls one writer for each report option given, handing all of them the
 * same records and the same secret values for masking. JUnit and HTML show one entry per request,
 * while HAR shows one per attempt.
 */
#include "commands/run_record.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "collections/paths.h"
#include "commands/run_options.h"
#include "os/files.h"
#include "report/check_line.h"
#include "report/har.h"
#include "report/html.h"
#include "report/junit.h"
#include "report/trace.h"
#include "text/unicode.h"

namespace kelvast::commands {
namespace {

// The collection and its folders joined with ".", as test reporters group a suite's cases.
std::string junitClassname(const api::Request& saved) {
  std::string out = collections::collectionDisplayName(saved.RequestCollection);
  if (saved.FolderPath) {
    for (const std::string& folder : *saved.FolderPath) {
      std::string_view trimmed = text::trim(folder);
      // Blank folder names are skipped so that no empty part appears: a collection shown as Shop
      // with folders " admin ", "" and "users" gives "Shop.admin.users".
      if (trimmed.empty()) continue;
      out += '.';
      out += trimmed;
    }
  }
  return out;
}

report::JUnitCase junitCase(const RunRecord& record, const report::SecretValues& secrets) {
  report::JUnitCase c;
  c.classname = secrets.mask(junitClassname(record.saved));
  c.name = secrets.mask(record.saved.Name);
  // Sums all attempts, so tries of 500 ms and 1000 ms give 1.5 seconds. The HTML report shows the
  // last attempt's time alone.
  c.seconds = static_cast<double>(record.took().count()) / 1000.0;
  c.attempts = static_cast<int>(record.attempts.size());
  const RunAttempt* last = record.last();
  if (record.outcome == RunOutcome::NotRun) {
    c.outcome = report::JUnitCase::Outcome::Skipped;
    c.message = "not run: the run stopped at an earlier failure (--bail)";
    return c;
  }
  // A pass keeps the outcome a new JUnitCase starts with. The null test guards the reads of last
  // below.
  if (record.outcome == RunOutcome::Passed || last == nullptr) return c;
  // Covers both a request that got no answer and one that could not be run; neither has verdicts
  // to list.
  if (last->error) {
    c.outcome = report::JUnitCase::Outcome::Error;
    c.message = last->error->message;
    c.text = last->error->message;
    return c;
  }
  c.outcome = report::JUnitCase::Outcome::Failed;
  for (const checks::Verdict& verdict : record.verdicts) {
    if (verdict.passed) continue;
    std::string line = report::checkFailureLine(verdict, secrets);
    // The first failed check becomes the short message, while the text collects every failed one,
    // a line each. With two failures the message is the first line and the text holds both.
    if (c.message.empty()) c.message = line;
    if (!c.text.empty()) c.text += '\n';
    c.text += line;
  }
  return c;
}

Status writeJUnitReport(const std::string& path, std::span<const RunRecord> records,
                        const RunReportInfo& info, const report::SecretValues& secrets) {
  report::JUnitSuite suite;
  suite.name = secrets.mask(info.title);
  suite.workspace = secrets.mask(info.workspace);
  suite.environment = secrets.mask(info.environment);
  suite.mode = info.remote ? "remote" : "local";
  for (const RunRecord& record : records)
    suite.cases.push_back(junitCase(record, secrets));
  return report::writeJUnit(path, std::move(suite));
}

Status writeHar(const std::string& path, std::span<const RunRecord> records, bool remote,
                const report::SecretValues& secrets) {
  std::vector<report::HarEntry> entries;
  // An attempt without an answer is an entry too: what was sent, status 0 and why.
  std::deque<exchange::RunResult> unanswered;
  for (const RunRecord& record : records) {
    for (const RunAttempt& attempt : record.attempts) {
      report::HarEntry entry{.startedDateTime = report::harDateTime(attempt.startedAt)};
      if (attempt.result) {
        entry.result = &*attempt.result;
        // Timings are filled in only for a local run whose result recorded them; otherwise the
        // entry keeps its default.
        if (!remote && attempt.result->timings) {
          entry.timings = report::harTimingsFrom(*attempt.result->timings);
        }
      } else {
        // The entry holds a pointer to this result. A deque does not move its elements when it
        // grows at the end, so earlier pointers stay valid until the document is built; a vector
        // could leave them dangling.
        exchange::RunResult& none = unanswered.emplace_back();
        none.request = record.prepared;
        none.response.DurationMs = attempt.took.count();
        entry.result = &none;
        entry.comment = attempt.error ? attempt.error->message : std::string();
      }
      entries.push_back(std::move(entry));
    }
  }
  return os::replaceFile(path, report::harDocument(entries, secrets));
}

report::HtmlRequest::Outcome htmlOutcome(RunOutcome outcome) {
  using Html = report::HtmlRequest::Outcome;
  switch (outcome) {
    case RunOutcome::Passed:
      return Html::Passed;
    case RunOutcome::Failed:
      return Html::Failed;
    case RunOutcome::NoAnswer:
      return Html::NoAnswer;
    case RunOutcome::NotRun:
      // NotRun shares the return after the switch, which also gives the function a value on every
      // path.
      break;
  }
  return Html::NotRun;
}

report::HtmlRequest htmlRequest(const RunRecord& record, const report::SecretValues& secrets) {
  report::HtmlRequest out;
  out.outcome = htmlOutcome(record.outcome);
  out.path = secrets.mask(record.path);
  out.method = record.prepared.method;
  // A request that was not run has no attempts but is shown with 1, since max(0, 1) is 1. The
  // JUnit case reports 0 for it.
  out.attempts = static_cast<int>(std::max<size_t>(record.attempts.size(), 1));
  for (const checks::Verdict& verdict : record.verdicts) {
    out.checks.push_back({.expression = secrets.mask(verdict.expression),
                          .passed = verdict.passed,
                          .actual = verdict.actual ? secrets.mask(*verdict.actual) : ""});
  }
  const RunAttempt* last = record.last();
  // Without an attempt there is no time, status, trace or error to show, so those fields keep
  // their defaults.
  if (last == nullptr) return out;
  // Time, status and trace all come from the last attempt, the one the verdicts were made on.
  out.seconds = static_cast<double>(last->took.count()) / 1000.0;
  if (last->result) {
    out.status = static_cast<int>(last->result->response.Status);
    out.statusText = secrets.mask(last->result->response.StatusText);
    // Masked by name and by secret value, as --trace prints it; no colour.
    out.trace = report::formatRunTrace(*last->result, secrets);
  } else if (last->error) {
    out.error = last->error->message;
  }
  return out;
}

Status writeHtml(const std::string& path, std::span<const RunRecord> records,
                 const RunReportInfo& info, const report::SecretValues& secrets) {
  report::HtmlReport page;
  page.title = secrets.mask(info.title);
  page.workspace = secrets.mask(info.workspace);
  page.environment = secrets.mask(info.environment);
  page.mode = info.remote ? "remote" : "local";
  // The archive's time without its milliseconds: "2027-01-02T11:36:19Z".
  std::string now = report::harDateTime(std::chrono::system_clock::now());
  // The date, the T and the time to the second take 10 + 1 + 8 = 19 characters; cutting there also
  // drops the zone mark, so Z is put back.
  page.generatedAt = now.substr(0, 19) + "Z";
  const RunCounts counts = countOutcomes(records);
  page.requests = counts.requests;
  page.passed = counts.passed;
  page.failed = counts.failed;
  page.noAnswer = counts.noAnswer;
  page.notRun = counts.notRun;
  page.durationMs = info.took.count();
  page.results.reserve(records.size());
  for (const RunRecord& record : records)
    page.results.push_back(htmlRequest(record, secrets));
  return report::writeHtmlReport(path, page);
}

}  // namespace

// Each record has one outcome and adds to one counter, so the four counters sum to requests.
RunCounts countOutcomes(std::span<const RunRecord> records) {
  RunCounts counts;
  counts.requests = static_cast<int>(records.size());
  for (const RunRecord& record : records) {
    switch (record.outcome) {
      case RunOutcome::Passed:
        ++counts.passed;
        break;
      case RunOutcome::Failed:
        ++counts.failed;
        break;
      case RunOutcome::NoAnswer:
        ++counts.noAnswer;
        break;
      case RunOutcome::NotRun:
        ++counts.notRun;
        break;
    }
  }
  return counts;
}

// The pointer leads into verdicts and is good only until that vector changes. Null means no check
// failed, which includes having no verdicts at all.
const checks::Verdict* RunRecord::firstFailed() const {
  for (const checks::Verdict& verdict : verdicts) {
    if (!verdict.passed) return &verdict;
  }
  return nullptr;
}

// Adds up the attempts' own times; a record without attempts gives zero.
std::chrono::milliseconds RunRecord::took() const {
  std::chrono::milliseconds total{0};
  for (const RunAttempt& attempt : attempts)
    total += attempt.took;
  return total;
}

// Only the last attempt counts: if the first fails a check and the second meets them all, the
// request has passed. Call it once the attempts are complete, since an attempt added later leaves
// the stored outcome stale.
void settle(RunRecord& record) {
  const RunAttempt* last = record.last();
  if (last == nullptr) {
    record.outcome = RunOutcome::NotRun;
  } else if (last->result) {
    record.verdicts = judge(record.checks, *last->result);
    // With no checks there are no verdicts, so any answer passes.
    record.outcome = record.firstFailed() ? RunOutcome::Failed : RunOutcome::Passed;
  } else if (isNoAnswer(*last->error)) {
    // An attempt without a result must carry an error, because it is dereferenced here without a
    // test.
    record.outcome = RunOutcome::NoAnswer;
  } else {
    record.outcome = RunOutcome::Failed;
    // Sets this failure apart from a failed check, as both have the outcome Failed; here verdicts
    // is not filled in.
    record.couldNotRun = true;
  }
}

// Must name the same options as writeReports, so a new kind of report has to be added in both.
bool wantsReports(const cli::Options& options) {
  return !options.trimmed("--report-junit").empty() || !options.trimmed("--har").empty() ||
         !options.trimmed("--report-html").empty();
}

// Reports are written in a fixed order and the first failure ends the work: if the HAR file cannot
// be written, the JUnit file is already in place and the HTML page is not attempted.
Status writeReports(const cli::Options& options, std::span<const RunRecord> records,
                    const RunReportInfo& info, const report::SecretValues& secrets) {
  if (std::string path = options.trimmed("--report-junit"); !path.empty()) {
    if (auto written = writeJUnitReport(path, records, info, secrets); !written) return written;
  }
  if (std::string path = options.trimmed("--har"); !path.empty()) {
    if (auto written = writeHar(path, records, info.remote, secrets); !written) return written;
  }
  if (std::string path = options.trimmed("--report-html"); !path.empty()) {
    if (auto written = writeHtml(path, records, info, secrets); !written) return written;
  }
  return {};
}

}  // namespace kelvast::commands
