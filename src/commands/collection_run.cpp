#include "commands/collection_run.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/waiting_line.h"
#include "collections/paths.h"
#include "colour.h"
#include "commands/exchange_log.h"
#include "commands/lookup.h"
#include "commands/run_options.h"
#include "commands/run_record.h"
#include "json/writer.h"
#include "net/pool.h"
#include "report/check_line.h"
#include "report/ordered_object.h"
#include "report/run_json.h"
#include "report/secret_values.h"
#include "run/local_run.h"
#include "run/outside.h"
#include "run/prepare.h"
#include "run/remote_run.h"
#include "text/unicode.h"

namespace kelvast::commands {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMostJobs = 64;
constexpr int kMostRetries = 10;
constexpr milliseconds kLongestRetryDelay{30'000};
constexpr milliseconds kLongestRetryAfter{60'000};

// How the requests of the run are sent, beyond how each one is.
struct Plan {
  int jobs = 1;
  int retries = 0;
  milliseconds retryDelay{1000};
  bool bail = false;
  bool trace = false;
  bool remote = false;
};

Result<int> readCount(const cli::Options& options, std::string_view name, int least, int most,
                      int fallback) {
  std::string text = options.trimmed(name);
  if (text.empty()) return fallback;
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < least || value > most) {
    return fail(std::string(name) + " takes a whole number from " + std::to_string(least) + " to " +
                std::to_string(most) + ", not \"" + text + "\"");
  }
  return value;
}

Result<Plan> readPlan(const cli::Options& options) {
  Plan plan;
  auto jobs = readCount(options, "--jobs", 1, kMostJobs, 1);
  if (!jobs) return std::unexpected(jobs.error());
  plan.jobs = *jobs;
  auto retries = readCount(options, "--retry", 0, kMostRetries, 0);
  if (!retries) return std::unexpected(retries.error());
  plan.retries = *retries;
  if (std::string delay = options.trimmed("--retry-delay"); !delay.empty()) {
    auto parsed = run::parseDuration(delay, "--retry-delay");
    if (!parsed) return std::unexpected(parsed.error());
    plan.retryDelay = std::min(*parsed, kLongestRetryDelay);
  }
  plan.bail = options.present("--bail");
  plan.trace = options.present("--trace");
  plan.remote = options.present("--run-remote");
  return plan;
}

// The saved requests the typed path takes, ascending by the order the service assigns them;
// requests of the same order keep the list's order.
std::vector<api::Request> selectRequests(std::vector<api::Request> listed, std::string_view path) {
  const collections::CollectionPath where = collections::splitCollectionPath(path);
  std::erase_if(listed, [&](const api::Request& r) { return !collections::pathTakes(where, r); });
  std::ranges::stable_sort(listed, {}, &api::Request::Order);
  return listed;
}

// Sending these again cannot do what the first attempt did not already do.
bool isRetriedMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" ||
         method == "DELETE";
}

bool isRetriedStatus(std::int64_t status) {
  return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

// A Retry-After in whole seconds, at most a minute; none for a date or anything else.
std::optional<milliseconds> retryAfter(const exchange::RunResult& result) {
  std::optional<std::string_view> value;
  for (const auto& [name, field] : result.headerFields) {
    if (text::equalFold(name, "Retry-After")) {
      value = field;
      break;
    }
  }
  if (!value && result.response.Headers) {
    for (const auto& [name, field] : *result.response.Headers) {
      if (text::equalFold(name, "Retry-After") && field.kind() == json::Value::Kind::String) {
        value = field.asString();
        break;
      }
    }
  }
  if (!value) return std::nullopt;
  std::string_view digits = text::trim(*value);
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || seconds < 0) {
    return std::nullopt;
  }
  return std::min(milliseconds(std::min<std::int64_t>(seconds, 3600) * 1000), kLongestRetryAfter);
}

// What every request of the run shares; only read while requests are in flight.
struct Shared {
  const Plan& plan;
  const run::RunEnvironment& environment;
  run::LocalLimits limits;
  std::function<void(const net::ExchangeNote&)> log;
};

// Sends one request, again while its answer asks for it and the plan allows, and settles it.
void runRecord(RunRecord& record, const api::RunPayload& payload, const Shared& shared,
               api::Client* service, const std::function<void()>& progress) {
  milliseconds delay = shared.plan.retryDelay;
  for (int tried = 0;; ++tried) {
    RunAttempt attempt;
    attempt.startedAt = std::chrono::system_clock::now();
    const Clock::time_point start = Clock::now();
    auto result = shared.plan.remote ? run::runRemote(*service, payload, record.prepared, progress)
                                     : run::runLocal(record.prepared, shared.environment.secrets,
                                                     progress, shared.limits, shared.log);
    attempt.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    std::optional<milliseconds> wait;
    if (result) {
      if (isRetriedStatus(result->response.Status)) wait = retryAfter(*result).value_or(delay);
      attempt.result = std::move(*result);
    } else {
      Error error = std::move(result.error());
      // Messages may quote the URL, a header or the service's answer.
      error.message = shared.environment.secrets.mask(error.message);
      if (error.kind == ErrorKind::Network || error.kind == ErrorKind::Timeout) wait = delay;
      attempt.error = std::move(error);
    }
    record.attempts.push_back(std::move(attempt));
    if (!wait || tried >= shared.plan.retries || !isRetriedMethod(record.prepared.method)) break;
    std::this_thread::sleep_for(*wait);
    delay = std::min(delay * 2, kLongestRetryDelay);
  }
  settle(record);
}

// "3.4 s": rounded to a tenth.
std::string inSeconds(milliseconds took) {
  const std::int64_t tenths = (took.count() + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string describeTook(milliseconds took) {
  if (took < milliseconds(1000)) return std::to_string(took.count()) + " ms";
  return inSeconds(took);
}

// "✓ Shop/Orders/List  GET  200 OK  12 ms", then the first failed check or the error.
std::string resultLine(const RunRecord& record, const Sink& out,
                       const report::SecretValues& secrets) {
  const RunAttempt& last = *record.last();
  const bool colour = out.colour();
  std::string mark = record.outcome == RunOutcome::Passed   ? "\u2713"
                     : record.outcome == RunOutcome::Failed ? "\u2717"
                                                            : "!";
  if (colour) {
    mark = colour::paint(
        record.outcome == RunOutcome::Passed ? colour::Style::Success : colour::Style::Failure,
        mark);
  }
  std::string line =
      mark + " " + out.outside(secrets.mask(record.path)) + "  " + record.prepared.method + "  ";
  if (last.result) {
    const api::RunResponse& response = last.result->response;
    std::string status = std::to_string(response.Status);
    if (!response.StatusText.empty()) status += " " + out.outside(response.StatusText);
    line += colour ? colour::paint(colour::statusStyle(response.Status), status) : status;
  } else {
    line += "no answer";
  }
  line += "  " + describeTook(last.took);
  if (record.attempts.size() > 1) {
    line += " (" + std::to_string(record.attempts.size()) + " attempts)";
  }
  if (const checks::Verdict* failed = record.firstFailed()) {
    line += "  " + out.outside(report::checkFailureLine(*failed, secrets));
  } else if (last.error) {
    line += "  " + out.outside(last.error->message);
  }
  return line;
}

// "12 requests: 10 passed, 1 failed, 1 without an answer (3.4 s)"; a count of zero left out.
std::string summaryLine(const RunCounts& counts, milliseconds took) {
  std::string line =
      std::to_string(counts.requests) + (counts.requests == 1 ? " request:" : " requests:");
  bool first = true;
  auto part = [&](int count, std::string_view what) {
    if (count == 0) return;
    line += first ? " " : ", ";
    first = false;
    line += std::to_string(count) + " " + std::string(what);
  };
  part(counts.passed, "passed");
  part(counts.failed, "failed");
  part(counts.noAnswer, "without an answer");
  part(counts.notRun, "not run");
  line += " (" + inSeconds(took) + ")";
  return line;
}

// The run as one document: the summary, then each request's run document with its earlier
// attempts. Requests a stopped run never reached are only counted.
std::string runDocument(std::span<const RunRecord> records, const RunCounts& counts,
                        milliseconds took, const report::RunIdentity& base,
                        const report::SecretValues& secrets) {
  std::string out;
  report::ObjectWriter doc(out, 0);
  {
    report::ObjectWriter summary(doc.member("summary"), doc.depth());
    summary.number("requests", counts.requests);
    summary.number("passed", counts.passed);
    summary.number("failed", counts.failed);
    summary.number("noAnswer", counts.noAnswer);
    summary.number("notRun", counts.notRun);
    summary.number("durationMs", static_cast<double>(took.count()));
    summary.close();
  }
  std::string& list = doc.member("results");
  list.push_back('[');
  bool first = true;
  for (const RunRecord& record : records) {
    const RunAttempt* last = record.last();
    if (last == nullptr) continue;
    if (!first) list.push_back(',');
    first = false;
    json::appendNewlineIndent(list, doc.depth() + 1);
    report::RunIdentity identity = base;
    identity.requestID = record.saved.ID;
    identity.requestPath = record.path;
    std::vector<report::AttemptNote> earlier;
    for (const RunAttempt& attempt : record.attempts) {
      if (&attempt == last) break;
      earlier.push_back({.status = attempt.result ? attempt.result->response.Status : 0,
                         .error = attempt.error ? attempt.error->message : std::string(),
                         .durationMs = attempt.took.count()});
    }
    const std::vector<report::CheckVerdict> verdicts = forDocument(record.verdicts);
    report::appendRunJSON(list, doc.depth() + 1, record.prepared,
                          last->result ? &*last->result : nullptr, identity, verdicts,
                          last->error ? &last->error->message : nullptr, &earlier);
  }
  if (!first) json::appendNewlineIndent(list, doc.depth());
  list.push_back(']');
  doc.close();
  out.push_back('\n');
  return secrets.mask(out);
}

// Runs the records, up to plan.jobs at once, and hands each to show in the run's order as soon as
// it and every one before it are done. With --bail no request starts after one that failed has
// been shown; those already on their way finish and are shown too.
class Runner {
 public:
  Runner(std::vector<RunRecord>& records, const std::vector<api::RunPayload>& payloads,
         const Shared& shared, Context& ctx)
      : records_(records), payloads_(payloads), shared_(shared), ctx_(ctx) {}

  void run(const std::function<void(const RunRecord&)>& show) {
    if (shared_.plan.jobs == 1 || records_.size() == 1) {
      runOneAtATime(show);
    } else {
      runTogether(show);
    }
  }

 private:
  static bool stopsTheRun(const RunRecord& record) {
    return record.outcome == RunOutcome::Failed || record.outcome == RunOutcome::NoAnswer;
  }

  void runOneAtATime(const std::function<void(const RunRecord&)>& show) {
    for (size_t i = 0; i < records_.size(); ++i) {
      {
        cli::WaitingLine waiting(shared_.environment.secrets.mask(records_[i].path));
        runRecord(records_[i], payloads_[i], shared_, &ctx_.client(), waiting.callback());
      }
      show(records_[i]);
      if (shared_.plan.bail && stopsTheRun(records_[i])) return;
    }
  }

  void runTogether(const std::function<void(const RunRecord&)>& show) {
    const size_t workers =
        std::min<size_t>(static_cast<size_t>(shared_.plan.jobs), records_.size());
    // A run on the service needs a client per thread; a transport that cannot serve two
    // threads makes the service's calls take turns.
    std::vector<std::optional<api::Client>> services(workers);
    if (shared_.plan.remote) {
      for (auto& service : services)
        service = ctx_.connectAnother(ctx_.client().Limit());
    }
    std::vector<char> done(records_.size(), 0);
    std::vector<char> started(records_.size(), 0);
    size_t next = 0;
    bool stopped = false;
    std::mutex mutex;
    std::mutex serviceTurns;
    std::condition_variable changed;

    auto work = [&](size_t worker) {
      for (;;) {
        size_t index = 0;
        {
          std::lock_guard lock(mutex);
          if (stopped || next == records_.size()) return;
          index = next++;
          started[index] = 1;
        }
        if (!shared_.plan.remote || services[worker]) {
          api::Client* service = services[worker] ? &*services[worker] : nullptr;
          runRecord(records_[index], payloads_[index], shared_, service, {});
        } else {
          std::lock_guard turn(serviceTurns);
          runRecord(records_[index], payloads_[index], shared_, &ctx_.client(), {});
        }
        {
          std::lock_guard lock(mutex);
          done[index] = 1;
        }
        changed.notify_all();
      }
    };
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (size_t w = 0; w < workers; ++w)
      threads.emplace_back(work, w);

    for (size_t i = 0; i < records_.size(); ++i) {
      {
        // The waiting line names the first request still on its way, as the lines wait for it.
        cli::WaitingLine waiting(shared_.environment.secrets.mask(records_[i].path));
        std::function<void()> tick = waiting.callback();
        std::unique_lock lock(mutex);
        while (!done[i] && (started[i] || !stopped)) {
          changed.wait_for(lock, milliseconds(100));
          if (tick) {
            lock.unlock();
            tick();
            lock.lock();
          }
        }
        if (!done[i]) break;  // stopped before it started: neither it nor any later one ran
      }
      show(records_[i]);
      if (shared_.plan.bail && stopsTheRun(records_[i])) {
        std::lock_guard lock(mutex);
        stopped = true;
      }
    }
    // Requests are handed out in the run's order, so once one never started, no later one did:
    // every request that ran has been shown. The threads end with the last one.
    threads.clear();
  }

  std::vector<RunRecord>& records_;
  const std::vector<api::RunPayload>& payloads_;
  const Shared& shared_;
  Context& ctx_;
};

}  // namespace

Status runCollection(Context& ctx) {
  const cli::Options& options = ctx.options;
  const std::string path = options.trimmed("--path");
  if (path.empty()) return fail("path is required");
  // Every option is read before anything is sent: a mistake in one costs no request.
  auto plan = readPlan(options);
  if (!plan) return std::unexpected(plan.error());
  auto runOptions = readRunOptions(options);
  if (!runOptions) return std::unexpected(runOptions.error());

  api::Client& client = ctx.client();
  auto listed = listRequests(client, ctx.workspaceID);
  if (!listed) return std::unexpected(listed.error());
  std::vector<api::Request> selected = selectRequests(std::move(*listed), path);
  if (selected.empty()) {
    return fail(ErrorKind::Lookup, "no saved request under \"" + path + "\"");
  }

  std::string envName = options.trimmed("--env");
  if (envName.empty()) envName = std::string(text::trim(ctx.config.LastEnvironment));
  std::optional<api::Environment> savedEnvironment;
  if (!envName.empty()) {
    auto env = resolveEnvironment(client, ctx.workspaceID, envName);
    if (!env) return std::unexpected(env.error());
    savedEnvironment = std::move(*env);
  }
  const run::RunEnvironment environment =
      run::prepareEnvironment(savedEnvironment ? &*savedEnvironment : nullptr, runOptions->outside);

  std::vector<RunRecord> records;
  std::vector<api::RunPayload> payloads;
  records.reserve(selected.size());
  payloads.reserve(selected.size());
  for (api::Request& saved : selected) {
    RunRecord& record = records.emplace_back();
    record.path = collections::requestFullPath(saved);
    record.checks = checksFor(*runOptions, saved, true);
    record.saved = saved;
    api::RunPayload& payload =
        payloads.emplace_back(run::buildPayload(std::move(saved), ctx.workspaceID, environment));
    if (runOptions->timeout) payload.TimeoutMs = runOptions->timeout->count();
    record.prepared = run::prepareRequest(payload, environment.variables);
    if (!plan->remote && runOptions->timeout)
      record.prepared.timeoutMs = runOptions->timeout->count();
  }
  if (plan->remote && runOptions->timeout) {
    // The service waits out the limit before it answers; the call to it may take that long.
    client.SetLimit(*runOptions->timeout + std::chrono::seconds(20));
  }

  Shared shared{.plan = *plan, .environment = environment, .limits = {}, .log = {}};
  if (runOptions->connectTimeout) shared.limits.connectTimeout = *runOptions->connectTimeout;
  shared.limits.nameTheWait = runOptions->timeout || runOptions->connectTimeout;
  shared.log = exchangeLog(&environment.secrets);
  // One connection cache for the whole run: a request reuses the connection the one before it
  // left open, and with --jobs the requests in flight together share it.
  if (!plan->remote) shared.limits.pool = std::make_shared<net::Pool>();

  Sink& out = ctx.out();
  const Clock::time_point start = Clock::now();
  Runner runner(records, payloads, shared, ctx);
  runner.run([&](const RunRecord& record) {
    if (runOptions->json) return;
    out.line(resultLine(record, out, environment.secrets));
    if (plan->trace && record.last()->result)
      out.report(*record.last()->result, environment.secrets);
  });
  const milliseconds took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);

  const RunCounts counts = countOutcomes(records);
  const report::RunIdentity base{.remote = plan->remote,
                                 .workspaceID = ctx.workspaceID,
                                 .requestID = {},
                                 .environmentID = environment.environmentID,
                                 .requestPath = {}};
  if (runOptions->json) {
    out.body(runDocument(records, counts, took, base, environment.secrets));
  } else {
    out.line(summaryLine(counts, took));
  }

  const RunReportInfo info{.title = ctx.workspaceName + ": " + path,
                           .workspace = ctx.workspaceName,
                           .environment = savedEnvironment ? savedEnvironment->Name : "",
                           .remote = plan->remote,
                           .took = took};
  if (auto written = writeReports(options, records, info, environment.secrets); !written) {
    return written;
  }

  const auto couldNotRun = std::ranges::count_if(records, &RunRecord::couldNotRun);
  if (couldNotRun > 0) {
    return fail(ErrorKind::Service, std::to_string(couldNotRun) +
                                        (couldNotRun == 1 ? " request" : " requests") +
                                        " could not be run");
  }
  ctx.noAnswer = counts.noAnswer > 0;
  ctx.checksFailed = counts.failed > 0;
  return {};
}

}  // namespace kelvast::commands
