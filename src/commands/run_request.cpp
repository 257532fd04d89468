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

// What a run was asked for beyond running: its checks, its limits, its outside variables and the
// form of its output, all read before anything is sent.
struct RunOptions {
  // --fail, --expect-status, each --assert, the lines of --assert-file: in that order.
  std::vector<checks::Check> checks;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connectTimeout;
  bool json = false;
  bool curl = false;
  run::OutsideVariables outside;

  // A run given a check: its exit status tells a failed check (4) and a missing answer (3).
  bool judged() const { return !checks.empty(); }
};

constexpr std::string_view kVarPrefix = "KELVAST_VAR_";
constexpr std::string_view kSecretPrefix = "KELVAST_SECRET_";
// A variables file is typed by hand; anything near this size is something else.
constexpr size_t kMaxVariableFile = size_t{1} << 20;

Result<run::NamedValues> readVariableFile(const std::string& path) {
  auto text = os::readFile(path, nullptr, kMaxVariableFile);
  if (!text) return std::unexpected(text.error());
  return run::parseVariableLines(*text, path);
}

// Environment variables by the rest of their names, blank ones left out.
run::NamedValues fromEnvironment(std::string_view prefix) {
  run::NamedValues out;
  for (auto& [name, value] : os::environmentWithPrefix(prefix)) {
    if (!text::trim(name).empty()) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

Result<RunOptions> readRunOptions(const cli::Options& options) {
  RunOptions out;
  if (options.present("--fail")) out.checks.push_back(checks::failCheck());
  if (std::string list = options.value("--expect-status"); !text::trim(list).empty()) {
    auto parsed = checks::parseExpectStatus(list);
    if (!parsed) return std::unexpected(parsed.error());
    out.checks.push_back(std::move(*parsed));
  }
  for (const std::string& expression : options.values("--assert")) {
    auto parsed = checks::parseCheck(expression);
    if (!parsed) return std::unexpected(parsed.error());
    out.checks.push_back(std::move(*parsed));
  }
  if (std::string file = options.trimmed("--assert-file"); !file.empty()) {
    auto loaded = checks::loadCheckFile(file);
    if (!loaded) return std::unexpected(loaded.error());
    for (checks::Check& check : *loaded)
      out.checks.push_back(std::move(check));
  }
  std::string timeout = options.trimmed("--timeout");
  std::string_view timeoutName = "--timeout";
  if (timeout.empty()) {
    timeout = std::string(text::trim(os::environmentValue("KELVAST_TIMEOUT").value_or("")));
    timeoutName = "KELVAST_TIMEOUT";
  }
  if (!timeout.empty()) {
    auto limit = run::parseDuration(timeout, timeoutName);
    if (!limit) return std::unexpected(limit.error());
    out.timeout = *limit;
  }
  if (std::string connect = options.trimmed("--connect-timeout"); !connect.empty()) {
    auto limit = run::parseDuration(connect, "--connect-timeout");
    if (!limit) return std::unexpected(limit.error());
    out.connectTimeout = *limit;
  }
  out.json = options.present("--json");
  out.curl = options.present("--print-curl");

  const bool remote = options.present("--run-remote");
  std::string varFile = options.trimmed("--var-file");
  std::string secretFile = options.trimmed("--secret-file");
  std::vector<std::string> vars = options.values("--var");
  if (remote) {
    for (std::string_view option : {"--var", "--var-file", "--secret-file"}) {
      bool given = option == "--var"        ? !vars.empty()
                   : option == "--var-file" ? !varFile.empty()
                                            : !secretFile.empty();
      if (given) {
        return fail(std::string(option) +
                    " applies to local runs; the service substitutes from the saved environment");
      }
    }
    // Not substituted there, but a value the user keeps secret stays masked in what is shown.
    out.outside.maskOnly = fromEnvironment(kSecretPrefix);
    return out;
  }
  if (!varFile.empty()) {
    auto lines = readVariableFile(varFile);
    if (!lines) return std::unexpected(lines.error());
    out.outside.plain = std::move(*lines);
  }
  for (auto& pair : fromEnvironment(kVarPrefix))
    out.outside.plain.push_back(std::move(pair));
  for (const std::string& var : vars) {
    auto pair = run::parseVariableArgument(var, "--var");
    if (!pair) return std::unexpected(pair.error());
    if (report::isSensitiveQueryKey(pair->first)) {
      // The command line shows in process listings and shell histories.
      console::err(cli::forErr("warning: --var " + pair->first + " looks secret: give it as " +
                               std::string(kSecretPrefix) + pair->first +
                               " in the environment, or in --secret-file") +
                   "\n");
    }
    out.outside.plain.push_back(std::move(*pair));
  }
  if (!secretFile.empty()) {
    auto lines = readVariableFile(secretFile);
    if (!lines) return std::unexpected(lines.error());
    out.outside.secret = std::move(*lines);
  }
  for (auto& pair : fromEnvironment(kSecretPrefix))
    out.outside.secret.push_back(std::move(pair));
  return out;
}

// Whether a check reads a value the trace would mask by its name: a header such as
// Authorization, or a JSON member such as password.
bool readsSensitiveName(const checks::Check& check) {
  if (check.query == checks::Query::Header) return report::isSensitiveKey(check.headerName);
  if (check.query != checks::Query::JsonPath || check.path.segments.empty()) return false;
  for (const checks::Selector& selector : check.path.segments.back().selectors) {
    if (selector.kind == checks::Selector::Kind::Name && report::isSensitiveKey(selector.name)) {
      return true;
    }
  }
  return false;
}

// Each check given, in order, with its verdict on the result; the actual value of one that reads
// a sensitive name is masked as the trace masks it, for the failure line and the document alike.
std::vector<checks::Verdict> judge(const RunOptions& run, const exchange::RunResult& result) {
  std::vector<checks::Verdict> out;
  out.reserve(run.checks.size());
  for (const checks::Check& check : run.checks) {
    checks::Verdict verdict = checks::evaluate(check, result);
    if (verdict.actual && !check.count && readsSensitiveName(check)) {
      verdict.actual = "\"" + std::string(report::kMask) + "\"";
    }
    out.push_back(std::move(verdict));
  }
  return out;
}

std::vector<report::CheckVerdict> forDocument(std::span<const checks::Verdict> verdicts) {
  std::vector<report::CheckVerdict> out;
  out.reserve(verdicts.size());
  for (const checks::Verdict& v : verdicts)
    out.push_back({v.expression, v.passed, v.actual.value_or("null")});
  return out;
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
  const report::RunIdentity identity{.remote = options.present("--run-remote"),
                                     .workspaceID = workspaceID,
                                     .requestID = saved->ID,
                                     .environmentID = environment.environmentID,
                                     .requestPath = collections::requestFullPath(*saved)};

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
  if (remote && runOptions->timeout) {
    // The service waits out the limit before it answers; the call to it may take that long.
    client.SetLimit(*runOptions->timeout + std::chrono::seconds(20));
  }
  run::LocalLimits limits;
  if (runOptions->connectTimeout) limits.connectTimeout = *runOptions->connectTimeout;
  limits.nameTheWait = runOptions->timeout || runOptions->connectTimeout;
  auto result = [&] {
    cli::WaitingLine waiting(report::maskURLForError(prepared.url, environment.secrets));
    return remote ? run::runRemote(client, payload, std::move(prepared), waiting.callback())
                  : run::runLocal(std::move(prepared), environment.secrets, waiting.callback(),
                                  limits, exchangeLog(&environment.secrets));
  }();
  // A failed run's message may quote the URL, a header or the service's answer, any of which
  // can hold a secret value; standard error often ends up in a CI log.
  if (!result) {
    Error& error = result.error();
    error.message = environment.secrets.mask(error.message);
    const bool noAnswer = error.kind == ErrorKind::Network || error.kind == ErrorKind::Timeout ||
                          error.kind == ErrorKind::TooLarge;
    if (runOptions->judged() && noAnswer) error.exitStatus = 3;
    if (runOptions->json) {
      out.body(
          report::formatRunJSON(*kept, nullptr, identity, {}, &error.message, environment.secrets));
    }
    return failWith(std::move(error));
  }

  std::vector<checks::Verdict> verdicts = judge(*runOptions, *result);
  if (runOptions->json) {
    out.body(report::formatRunJSON(*kept, &*result, identity, forDocument(verdicts), nullptr,
                                   environment.secrets));
  } else {
    printResult(out, *result, environment.secrets, options.present("--trace"));
  }
  for (const checks::Verdict& verdict : verdicts) {
    if (verdict.passed) continue;
    ctx.checksFailed = true;
    console::err(cli::forErr(report::checkFailureLine(verdict, environment.secrets)) + "\n");
  }
  return {};
}

}  // namespace kelvast::commands
