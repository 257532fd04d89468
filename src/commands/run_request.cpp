#include "commands/run_request.h"

#include <optional>

#include "cli/flags.h"
#include "cli/waiting_line.h"
#include "collections/paths.h"
#include "colour.h"
#include "commands/lookup.h"
#include "exec/local_run.h"
#include "exec/secret_values.h"
#include "exec/substitute.h"
#include "exec/trace.h"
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

api::RunPayload buildPayload(api::Request saved, const std::string& workspaceID,
                             std::string environmentID) {
  api::RunPayload p;
  p.URL = std::move(saved.URL);
  p.Method = std::move(saved.Method);
  p.Headers = std::move(saved.Headers);
  p.Body = std::move(saved.Body);
  p.BodyMode = std::move(saved.BodyMode);
  p.BodyType = std::move(saved.BodyType);
  p.FormData = std::move(saved.FormData);
  p.UrlEncoded = std::move(saved.UrlEncoded);
  p.TimeoutMs = 0;
  p.WorkspaceID = workspaceID;
  p.EnvironmentID = std::move(environmentID);
  p.RequestID = std::move(saved.ID);
  return p;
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
  exec::Variables variables;
  exec::SecretValues secrets;
  std::string environmentID;
  if (!envName.empty()) {
    auto env = resolveEnvironment(client, workspaceID, envName);
    if (!env) return std::unexpected(env.error());
    variables = exec::buildVariablesMap(env->Variables);
    secrets = exec::SecretValues::fromVariables(env->Variables);
    environmentID = env->ID;
  }

  api::RunPayload payload = buildPayload(std::move(*saved), workspaceID, environmentID);
  if (std::string body = options.trimmed("--body"); !body.empty()) {
    payload.Body = std::move(body);
  }
  if (std::string header = options.trimmed("--header"); !header.empty()) {
    payload.Headers = cli::parseHeaders(header);
  }

  auto response = [&] {
    cli::WaitingLine waiting(
        exec::maskURLForError(exec::replacePlaceholders(payload.URL, variables), secrets));
    return options.present("--run-remote")
               ? client.RunRemote(payload, waiting.callback())
               : exec::runRequestLocal(payload, variables, secrets, waiting.callback());
  }();
  // A failed run's message may quote the URL, a header or the service's answer, any of which
  // can hold a secret value; standard error often ends up in a CI log.
  if (!response) {
    response.error().message = secrets.mask(response.error().message);
    return failWith(std::move(response.error()));
  }

  if (options.present("--trace")) {
    out.report(payload, variables, *response, secrets);
    return {};
  }
  std::string status =
      "Status: " + std::to_string(response->Status) + " " + out.outside(response->StatusText);
  if (out.colour()) {
    status = colour::paint(colour::statusStyle(response->Status), status);
  }
  out.line(status);
  out.body(response->Body);
  out.write("\n");
  return {};
}

}  // namespace kelvast::commands
