#include "commands/run_request.h"

#include <optional>

#include "cli/flags.h"
#include "cli/waiting_line.h"
#include "collections/paths.h"
#include "colour.h"
#include "commands/exchange_log.h"
#include "commands/lookup.h"
#include "exchange/run_result.h"
#include "report/secret_values.h"
#include "report/trace.h"
#include "run/local_run.h"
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

  std::string envName = options.trimmed("--env");
  if (envName.empty()) envName = std::string(text::trim(ctx.config.LastEnvironment));
  run::RunEnvironment environment;
  if (!envName.empty()) {
    auto env = resolveEnvironment(client, workspaceID, envName);
    if (!env) return std::unexpected(env.error());
    environment = run::prepareEnvironment(*env);
  }

  api::RunPayload payload = run::buildPayload(std::move(*saved), workspaceID, environment);
  if (std::string body = options.trimmed("--body"); !body.empty()) {
    payload.Body = std::move(body);
  }
  if (std::string header = options.trimmed("--header"); !header.empty()) {
    payload.Headers = cli::parseHeaders(header);
  }

  exchange::PreparedRequest prepared = run::prepareRequest(payload, environment.variables);
  auto result = [&] {
    cli::WaitingLine waiting(report::maskURLForError(prepared.url, environment.secrets));
    return options.present("--run-remote")
               ? run::runRemote(client, payload, std::move(prepared), waiting.callback())
               : run::runLocal(std::move(prepared), environment.secrets, waiting.callback(),
                               exchangeLog(&environment.secrets));
  }();
  // A failed run's message may quote the URL, a header or the service's answer, any of which
  // can hold a secret value; standard error often ends up in a CI log.
  if (!result) {
    result.error().message = environment.secrets.mask(result.error().message);
    return failWith(std::move(result.error()));
  }

  printResult(out, *result, environment.secrets, options.present("--trace"));
  return {};
}

}  // namespace kelvast::commands
