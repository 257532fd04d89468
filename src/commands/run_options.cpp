/*
 * Gathers what a run is asked for from the command line, files and the environment, and later
 * judges a request's result against its checks. readRunOptions runs first and stops at the first
 * bad option. For each request, checksFor then picks the checks that apply, judge evaluates them
 * and masks sensitive values, and forDocument reshapes those verdicts for the JSON output.
 */
#include "commands/run_options.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "cli/outside_text.h"
#include "collections/paths.h"
#include "console.h"
#include "os/files.h"
#include "report/masking.h"
#include "text/unicode.h"

namespace kelvast::commands {
namespace {

constexpr std::string_view kVarPrefix = "KELVAST_VAR_";
constexpr std::string_view kSecretPrefix = "KELVAST_SECRET_";
// A variables file is typed by hand; anything near this size is something else.
constexpr size_t kMaxVariableFile = size_t{1} << 20;

// Serves both --var-file and --secret-file, so the two share one line format and one size limit. A
// failed read and a failed parse both come back as the error.
Result<run::NamedValues> readVariableFile(const std::string& path) {
  auto text = os::readFile(path, nullptr, kMaxVariableFile);
  if (!text) return std::unexpected(text.error());
  return run::parseVariableLines(*text, path);
}

// Environment variables by the rest of their names, blank ones left out.
run::NamedValues fromEnvironment(std::string_view prefix) {
  run::NamedValues out;
  for (auto& [name, value] : os::environmentWithPrefix(prefix)) {
    // A variable named just KELVAST_VAR_ has nothing left after the prefix, and so is dropped.
    if (!text::trim(name).empty()) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// Whether a check reads a value the trace would mask by its name: a header such as
// Authorization, or a JSON member such as password.
bool readsSensitiveName(const checks::Check& check) {
  if (check.query == checks::Query::Header) return report::isSensitiveKey(check.headerName);
  // An empty path names no member, and back() below needs at least one segment.
  if (check.query != checks::Query::JsonPath || check.path.segments.empty()) return false;
  // The last segment picks the value that is read, so its names decide: a path ending in password
  // is sensitive. One sensitive name among several selectors is enough.
  for (const checks::Selector& selector : check.path.segments.back().selectors) {
    if (selector.kind == checks::Selector::Kind::Name && report::isSensitiveKey(selector.name)) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<RunOptions> readRunOptions(const cli::Options& options) {
  RunOptions out;
  if (options.present("--fail")) out.checks.push_back(checks::failCheck());
  // A blank list counts as not given instead of failing in the parser.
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
    out.checkFile = std::move(*loaded);
  }
  // The option wins over KELVAST_TIMEOUT, which is looked up only when the option is blank.
  // timeoutName changes along with the source, so parseDuration is told where the text came from.
  // If both are blank, out.timeout stays unset.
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
  // Only options typed on the command line are refused. KELVAST_VAR_ variables may be set for
  // other runs, so they are left unread here and do not fail the command.
  if (remote) {
    // With several of these given, the error names the first in this order, whatever their order
    // on the command line.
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
    // Returning here leaves outside.plain and outside.secret empty for a remote run.
    return out;
  }
  // Plain variables are appended from the file, then the environment, then --var. Repeated names
  // are not merged here, so one set in all three places appears three times with the --var value
  // last. Keep this order when adding a source.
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
    // This only warns: the variable is still added below and the run goes on.
    if (report::isSensitiveQueryKey(pair->first)) {
      // The command line shows in process listings and shell histories.
      console::err(cli::forErr("warning: --var " + pair->first + " looks secret: give it as " +
                               std::string(kSecretPrefix) + pair->first +
                               " in the environment, or in --secret-file") +
                   "\n");
    }
    out.outside.plain.push_back(std::move(*pair));
  }
  // Secrets follow the same order, file before environment, but go in their own list, apart from
  // the plain values.
  if (!secretFile.empty()) {
    auto lines = readVariableFile(secretFile);
    if (!lines) return std::unexpected(lines.error());
    out.outside.secret = std::move(*lines);
  }
  for (auto& pair : fromEnvironment(kSecretPrefix))
    out.outside.secret.push_back(std::move(pair));
  return out;
}

// Works in two passes, because a section found late can still remove status checks from lists that
// come earlier in the result. Say --assert gives one status check and one header check, and a
// covering section has its own status check: the result is the header check, then the section's
// checks.
std::vector<checks::Check> checksFor(const RunOptions& run, const api::Request& request,
                                     bool statusByDefault) {
  std::vector<const checks::CheckSection*> covering;
  bool sectionJudgesStatus = false;
  for (const checks::CheckSection& section : run.checkFile.sections) {
    if (!collections::pathTakes(collections::splitCollectionPath(section.path), request)) continue;
    // Points into run.checkFile, which outlives this call, so the sections are not copied.
    covering.push_back(&section);
    sectionJudgesStatus = sectionJudgesStatus || section.judgesStatus();
  }
  std::vector<checks::Check> out;
  auto take = [&](std::span<const checks::Check> list, bool keepStatus) {
    for (const checks::Check& check : list) {
      if (keepStatus || check.query != checks::Query::Status) out.push_back(check);
    }
  };
  take(run.checks, !sectionJudgesStatus);
  take(run.checkFile.common, !sectionJudgesStatus);
  // Covering sections are taken whole. If two of them judge the status, both checks stay.
  for (const checks::CheckSection* section : covering)
    take(section->checks, true);
  // Looks at the filtered list, so a status check dropped above does not count.
  const bool judgesStatus = std::ranges::any_of(
      out, [](const checks::Check& c) { return c.query == checks::Query::Status; });
  // Going in front makes this the first verdict, and so the first failure reported when the status
  // is bad.
  if (statusByDefault && !judgesStatus) out.insert(out.begin(), checks::failCheck());
  return out;
}

// settle uses this to tell a request that got no answer from one that could not be run at all; a
// new error kind falls in the second group unless it is added here.
bool isNoAnswer(const Error& error) {
  return error.kind == ErrorKind::Network || error.kind == ErrorKind::Timeout ||
         error.kind == ErrorKind::TooLarge;
}

std::vector<checks::Verdict> judge(std::span<const checks::Check> checks,
                                   const exchange::RunResult& result) {
  std::vector<checks::Verdict> out;
  out.reserve(checks.size());
  for (const checks::Check& check : checks) {
    checks::Verdict verdict = checks::evaluate(check, result);
    // evaluate has already compared the real value, so masking changes what is shown and not
    // whether the check passed. A check with count set keeps its value, and one with no actual
    // value stays without.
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

}  // namespace kelvast::commands
