#include "commands/run_request.h"

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "checks/check.h"
#include "cli/flags.h"
#include "cli/outside_text.h"
#include "cli/waiting_line.h"
#include "collections/paths.h"
#include "colour.h"
#include "commands/exchange_log.h"
#include "commands/lookup.h"
#include "commands/run_options.h"
#include "commands/run_record.h"
#include "console.h"
#include "exchange/run_result.h"
#include "os/files.h"
#include "report/check_line.h"
#include "report/masking.h"
#include "report/run_json.h"
#include "report/secret_values.h"
#include "report/trace.h"
#include "run/curl_line.h"
#include "run/local_run.h"
#include "run/outside.h"
#include "run/prepare.h"
#include "run/remote_run.h"
#include "text/unicode.h"

namespace kelvast::commands {
namespace {

// The saved request named by --path (which wins) or --name.
Result<api::Request> findSavedRequest(std::span<const api::Request> requests,
                                      const cli::Options& options) {
  std::string name = options.trimmed("--name");
  std::string path = options.trimmed("--path");
  std::optional<api::Request> found;
  if (!path.empty()) {
    collections::CollectionPath where = collections::splitCollectionPath(path);
    if (where.collectionName.empty() || where.folderPath.empty()) {
      return fail("path must include collection and request name");
    }
    std::string requestName = std::move(where.folderPath.back());
    where.folderPath.pop_back();
    found = collections::findRequestByPath(requests, where.collectionName, where.folderPath,
                                           requestName);
  } else {
    if (name.empty()) return fail("request name is required");
    found = collections::findRequestByName(requests, name);
  }
  if (!found) return fail(ErrorKind::Lookup, "request not found");
  return std::move(*found);
}

// The trace, or the status line and the body.
void printResult(Sink& out, const exchange::RunResult& result, const report::SecretValues& secrets,
                 bool trace) {
  if (trace) {
    out.report(result, secrets);
    return;
  }
  const api::RunResponse& response = result.response;
  std::string status =
      "Status: " + std::to_string(response.Status) + " " + out.outside(response.StatusText);
  if (out.colour()) {
    status = colour::paint(colour::statusStyle(response.Status), status);
  }
  out.line(status);
  out.body(response.Body);
  out.write("\n");
}

}  // namespace

Status runRequest(Context& ctx) {
  api::Client& client = ctx.client();
  const cli::Options& options = ctx.options;
  const std::string& workspaceID = ctx.workspaceID;
  Sink& out = ctx.out();
  // The list comes before the name/path checks, so even a command with neither lists first.
  auto requests = listRequests(client, workspaceID);
  if (!requests) return std::unexpected(requests.error());
  auto saved = findSavedRequest(*requests, options);
  if (!saved) return std::unexpected(saved.error());

  // Every option is read before anything is sent: a mistake in one costs no request.
  auto runOptions = readRunOptions(options);
  if (!runOptions) return std::unexpected(runOptions.error());

  std::string envName = options.trimmed("--env");
  if (envName.empty()) envName = std::string(text::trim(ctx.config.LastEnvironment));
  std::optional<api::Environment> savedEnvironment;
  if (!envName.empty()) {
    auto env = resolveEnvironment(client, workspaceID, envName);
    if (!env) return std::unexpected(env.error());
    savedEnvironment = std::move(*env);
  }
  run::RunEnvironment environment =
      run::prepareEnvironment(savedEnvironment ? &*savedEnvironment : nullptr, runOptions->outside);
  const std::vector<checks::Check> checks = checksFor(*runOptions, *saved, false);
  const report::RunIdentity identity{.remote = options.present("--run-remote"),
                                     .workspaceID = workspaceID,
                                     .requestID = saved->ID,
                                     .environmentID = environment.environmentID,
                                     .requestPath = collections::requestFullPath(*saved)};

  // The reports tell the run as collection run tells each of its requests.
  std::optional<RunRecord> record;
  if (wantsReports(options)) {
    record.emplace();
    record->saved = *saved;
    record->path = identity.requestPath;
    record->checks = checks;
  }
  api::RunPayload payload = run::buildPayload(std::move(*saved), workspaceID, environment);
  if (std::string body = options.trimmed("--body"); !body.empty()) {
    payload.Body = std::move(body);
  }
  if (std::string header = options.trimmed("--header"); !header.empty()) {
    payload.Headers = cli::parseHeaders(header);
  }
  const bool remote = options.present("--run-remote");
  if (runOptions->timeout) payload.TimeoutMs = runOptions->timeout->count();

  exchange::PreparedRequest prepared = run::prepareRequest(payload, environment.variables);
  if (runOptions->curl) {
    // On a terminal, as a body is: its line breaks stay, other control characters are escaped.
    out.body(run::curlCommandLine(prepared, environment.secretVariables));
    return {};
  }
  if (!remote && runOptions->timeout) prepared.timeoutMs = runOptions->timeout->count();
  // A failed run's document still shows what was to be sent.
  std::optional<exchange::PreparedRequest> kept;
  if (runOptions->json) kept = prepared;
  if (record) record->prepared = prepared;
  if (remote && runOptions->timeout) {
    // The service waits out the limit before it answers; the call to it may take that long.
    client.SetLimit(*runOptions->timeout + std::chrono::seconds(20));
  }
  run::LocalLimits limits;
  if (runOptions->connectTimeout) limits.connectTimeout = *runOptions->connectTimeout;
  limits.nameTheWait = runOptions->timeout || runOptions->connectTimeout;
  const auto startedAt = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  auto result = [&] {
    cli::WaitingLine waiting(report::maskURLForError(prepared.url, environment.secrets));
    return remote ? run::runRemote(client, payload, std::move(prepared), waiting.callback())
                  : run::runLocal(std::move(prepared), environment.secrets, waiting.callback(),
                                  limits, exchangeLog(&environment.secrets));
  }();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const RunReportInfo reportInfo{.title = ctx.workspaceName + ": " + identity.requestPath,
                                 .workspace = ctx.workspaceName,
                                 .environment = savedEnvironment ? savedEnvironment->Name : "",
                                 .remote = remote,
                                 .took = took};
  // A failed run's message may quote the URL, a header or the service's answer, any of which
  // can hold a secret value; standard error often ends up in a CI log.
  if (!result) {
    Error& error = result.error();
    error.message = environment.secrets.mask(error.message);
    if (record) {
      record->attempts.push_back(
          {.result = {}, .error = error, .took = took, .startedAt = startedAt});
      settle(*record);
      if (auto written =
              writeReports(options, std::span(&*record, 1), reportInfo, environment.secrets);
          !written) {
        console::err(cli::forErr(written.error().message) + "\n");
      }
    }
    // A run given a check: its exit status tells a failed check (4) and a missing answer (3).
    if (!checks.empty() && isNoAnswer(error)) error.exitStatus = 3;
    if (runOptions->json) {
      out.body(
          report::formatRunJSON(*kept, nullptr, identity, {}, &error.message, environment.secrets));
    }
    return failWith(std::move(error));
  }

  std::vector<checks::Verdict> verdicts = judge(checks, *result);
  if (record) {
    // The record keeps the answer; what is printed below reads it there.
    record->attempts.push_back(
        {.result = std::move(*result), .error = {}, .took = took, .startedAt = startedAt});
    record->verdicts = verdicts;
    record->outcome = record->firstFailed() ? RunOutcome::Failed : RunOutcome::Passed;
  }
  const exchange::RunResult& answer = record ? *record->attempts.back().result : *result;
  if (runOptions->json) {
    out.body(report::formatRunJSON(*kept, &answer, identity, forDocument(verdicts), nullptr,
                                   environment.secrets));
  } else {
    printResult(out, answer, environment.secrets, options.present("--trace"));
  }
  for (const checks::Verdict& verdict : verdicts) {
    if (verdict.passed) continue;
    ctx.checksFailed = true;
    console::err(cli::forErr(report::checkFailureLine(verdict, environment.secrets)) + "\n");
  }
  if (record) return writeReports(options, std::span(&*record, 1), reportInfo, environment.secrets);
  return {};
}

}  // namespace kelvast::commands
