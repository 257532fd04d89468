// kelvast collection: the saved requests of a workspace as collections, folders and requests.
// Collections and folders are not objects of the service; they exist through the requests that
// name them, so creating an empty one means storing a placeholder request in it.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "cli/flags.h"
#include "cli/outside_text.h"
#include "cli/table.h"
#include "collections/paths.h"
#include "collections/tree.h"
#include "commands/commands.h"
#include "commands/run_request.h"
#include "commands/session.h"
#include "commands/workspace.h"
#include "console.h"
#include "json/value.h"
#include "os/files.h"
#include "os/paths.h"
#include "text/unicode.h"

namespace kelvast::commands {

namespace {

struct Context {
  api::Client& client;
  const cli::Flags& flags;
  const std::string& workspaceID;
  Args rest;  // the arguments after the subcommand
};

Status listCollections(Context& ctx);
Status findPaths(Context& ctx);
Status importCollection(Context& ctx);
Status importRequest(Context& ctx);
Status createCollection(Context& ctx);
Status addFolder(Context& ctx);
Status addRequest(Context& ctx);
Status deleteRequests(Context& ctx);
Status renameCollection(Context& ctx);
Status findRequest(Context& ctx);

}  // namespace

// Every handler has the signature of the command table; others change and save their copy.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Status handleCollection(store::Config cfg, Args args) {
  if (args.empty()) return fail("collection command required");
  auto client = requireClient(cfg);
  if (!client) return std::unexpected(client.error());
  const cli::Flags flags = cli::parseFlags(args.subspan(1));
  // Settled before the subcommand is looked at, so even a misspelt subcommand needs a workspace.
  auto workspaceID = resolveWorkspaceID(*client, cfg, cli::trimmedFlag(flags, "workspace"));
  if (!workspaceID) return std::unexpected(workspaceID.error());

  const std::string& sub = args.front();
  Context ctx{*client, flags, *workspaceID, args.subspan(1)};
  if (sub == "list") return listCollections(ctx);
  if (sub == "find") return findPaths(ctx);
  if (sub == "import") return importCollection(ctx);
  if (sub == "import-request") return importRequest(ctx);
  if (sub == "create") return createCollection(ctx);
  if (sub == "add-folder") return addFolder(ctx);
  if (sub == "add-request") return addRequest(ctx);
  if (sub == "delete") return deleteRequests(ctx);
  if (sub == "rename") return renameCollection(ctx);
  if (sub == "find-request") return findRequest(ctx);
  if (sub == "run-request") return runRequest(*client, flags, *workspaceID, cfg);
  return fail("unknown collection command: " + sub);
}

namespace {

void printPathTable(const std::vector<std::string>& paths) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(paths.size());
  for (const std::string& path : paths)
    rows.push_back({path});
  cli::renderTable({"Path"}, rows);
}

// The request that makes an otherwise empty collection or folder show up.
api::Request placeholderRequest(const std::string& workspaceID, std::string collection) {
  api::Request req;
  req.Workspace = workspaceID;
  req.Name = "New request";
  req.URL = "https://";
  req.Method = "GET";
  req.RequestCollection = std::move(collection);
  req.BodyMode = "raw";
  req.BodyType = "json";
  return req;
}

Status listCollections(Context& ctx) {
  auto listing = ctx.client.ListRequestOutlines(ctx.workspaceID);
  if (!listing) return std::unexpected(listing.error());
  collections::printCollectionList(listing->requests);
  return {};
}

Status findPaths(Context& ctx) {
  const std::string query(text::trim(cli::firstArg(ctx.rest)));
  if (query.empty()) return fail("find requires a search query");
  auto requests = collections::listRequests(ctx.client, ctx.workspaceID);
  if (!requests) return std::unexpected(requests.error());
  std::vector<std::string> paths = collections::findRequestPathsContaining(*requests, query);
  if (paths.empty()) return fail(ErrorKind::Lookup, "no matching requests found");
  printPathTable(paths);
  return {};
}

Status importCollection(Context& ctx) {
  const std::string file = cli::trimmedFlag(ctx.flags, "file");
  if (file.empty()) return fail("file is required");
  // The whole file is held in memory, twice while the request body is built: bound it.
  constexpr size_t kUploadLimit = size_t{256} << 20;
  auto content = os::readFile(file, nullptr, kUploadLimit);
  if (!content) return std::unexpected(content.error());
  auto result =
      ctx.client.ImportPostmanCollection(ctx.workspaceID, os::baseName(file), std::move(*content));
  if (!result) return std::unexpected(result.error());
  console::out("Imported " + std::to_string(result->Imported) + " request(s) into " +
               cli::forOut(result->CollectionName) + ".\n");
  return {};
}

Status importRequest(Context& ctx) {
  const std::string file = cli::trimmedFlag(ctx.flags, "file");
  const std::string name = cli::trimmedFlag(ctx.flags, "name");
  const std::string collection = cli::trimmedFlag(ctx.flags, "collection");
  if (file.empty()) return fail("file is required");
  // The text is held several times over while it becomes a JSON string: bound it.
  constexpr size_t kCurlTextLimit = size_t{16} << 20;
  auto curlText = os::readFile(file, nullptr, kCurlTextLimit);
  if (!curlText) return std::unexpected(curlText.error());
  // Written into JSON, invalid bytes would become U+FFFD: the service would store a command
  // other than the one in the file.
  if (!text::isValidUTF8(*curlText))
    return fail(ErrorKind::File, "read " + file + ": not UTF-8 text");

  json::Value::Object payload;
  payload["curlText"] = std::move(*curlText);
  std::vector<std::string> folders =
      collections::parseFolderPath(cli::flagValue(ctx.flags, "path"));
  if (folders.empty()) {
    payload["folderPath"] = nullptr;
  } else {
    json::Value::Array array;
    for (std::string& folder : folders)
      array.emplace_back(std::move(folder));
    payload["folderPath"] = std::move(array);
  }
  if (!name.empty()) payload["name"] = name;
  payload["requestCollection"] =
      collection.empty() ? std::string(collections::kDefaultCollection) : collection;
  payload["workspace"] = ctx.workspaceID;

  auto stored = ctx.client.ImportCurlRequest(payload);
  if (!stored) return std::unexpected(stored.error());
  console::out("Request imported.\n");
  return {};
}

Status createCollection(Context& ctx) {
  const std::string name = cli::trimmedFlag(ctx.flags, "name");
  if (name.empty()) return fail("collection name is required");
  auto created = ctx.client.CreateRequest(placeholderRequest(ctx.workspaceID, name));
  if (!created) return std::unexpected(created.error());
  console::out("Collection created (placeholder request added).\n");
  return {};
}

Status addFolder(Context& ctx) {
  const std::string path = cli::trimmedFlag(ctx.flags, "path");
  if (path.empty()) return fail("path is required");
  collections::CollectionPath split = collections::splitCollectionPath(path);
  if (split.collectionName.empty()) return fail("path should start with the collection name");
  api::Request req = placeholderRequest(ctx.workspaceID, std::move(split.collectionName));
  // The folder list is filled by this command, so it is sent as a list even when the path names
  // only the collection ([] rather than null).
  req.FolderPath = std::move(split.folderPath);
  auto created = ctx.client.CreateRequest(req);
  if (!created) return std::unexpected(created.error());
  console::out("Folder created (placeholder request added).\n");
  return {};
}

Status addRequest(Context& ctx) {
  const std::string name = cli::trimmedFlag(ctx.flags, "name");
  const std::string method = cli::trimmedFlag(ctx.flags, "method");
  const std::string url = cli::trimmedFlag(ctx.flags, "url");
  const std::string collection = cli::trimmedFlag(ctx.flags, "collection");
  const std::string path = cli::trimmedFlag(ctx.flags, "path");
  if (name.empty() || method.empty() || url.empty()) {
    return fail("add-request requires --name --method --url");
  }

  api::Request req;
  req.Workspace = ctx.workspaceID;
  req.Name = name;
  req.URL = url;
  req.Method = text::toUpper(method);
  req.RequestCollection =
      collection.empty() ? std::string(collections::kDefaultCollection) : collection;
  // A path without any folder leaves the list unset (null), as with every list this command
  // does not fill; the curl import sends null in the same case.
  std::vector<std::string> folders = collections::parseFolderPath(path);
  if (!folders.empty()) req.FolderPath = std::move(folders);
  req.Headers = cli::parseHeaders(cli::flagValue(ctx.flags, "header"));
  req.Body = cli::flagValue(ctx.flags, "body");
  req.BodyMode = "raw";
  req.BodyType = "json";

  auto created = ctx.client.CreateRequest(req);
  if (!created) return std::unexpected(created.error());
  console::out("Request added.\n");
  return {};
}

Status deleteRequests(Context& ctx) {
  const std::string path = cli::trimmedFlag(ctx.flags, "path");
  if (path.empty()) return fail("path is required");
  // A path of only "/" names the default collection; every later segment is a folder, never a
  // request name.
  const collections::CollectionPath split = collections::splitCollectionPath(path);
  auto requests = collections::listRequests(ctx.client, ctx.workspaceID);
  if (!requests) return std::unexpected(requests.error());
  const std::vector<api::Request> selected =
      collections::filterRequestsByPath(*requests, split.collectionName, split.folderPath);
  if (selected.empty()) return fail(ErrorKind::Lookup, "no matching requests found");
  // One call per request and no rollback: those deleted before a failure stay deleted.
  for (const api::Request& req : selected) {
    auto deleted = ctx.client.DeleteRequest(req.ID);
    if (!deleted) return std::unexpected(deleted.error());
  }
  console::out("Deleted " + std::to_string(selected.size()) + " request(s).\n");
  return {};
}

Status renameCollection(Context& ctx) {
  const std::string name = cli::trimmedFlag(ctx.flags, "name");
  std::string newName = cli::trimmedFlag(ctx.flags, "new-name");
  if (newName.empty()) newName = cli::trimmedFlag(ctx.flags, "newname");
  if (name.empty() || newName.empty()) return fail("rename requires --name and --new-name");

  auto requests = collections::listRequests(ctx.client, ctx.workspaceID);
  if (!requests) return std::unexpected(requests.error());
  const std::string key = collections::normalizeCollection(name);
  size_t count = 0;
  for (api::Request& req : *requests) {
    if (collections::normalizeCollection(req.RequestCollection) != key) continue;
    req.RequestCollection = newName;
    auto updated = ctx.client.UpdateRequest(req);
    if (!updated) return std::unexpected(updated.error());
    ++count;
  }
  if (count == 0) return fail(ErrorKind::Lookup, "no matching collection found");
  console::out("Renamed " + std::to_string(count) + " request(s).\n");
  return {};
}

Status findRequest(Context& ctx) {
  const std::string name = cli::trimmedFlag(ctx.flags, "name");
  if (name.empty()) return fail("request name is required");
  auto requests = collections::listRequests(ctx.client, ctx.workspaceID);
  if (!requests) return std::unexpected(requests.error());
  const std::vector<api::Request> found = collections::findRequestsByName(*requests, name);
  if (found.empty()) return fail(ErrorKind::Lookup, "request not found");
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (const api::Request& req : found)
    paths.push_back(collections::requestFullPath(req));
  std::ranges::sort(paths);
  std::string out;
  for (const std::string& path : paths)
    out += cli::forOut(path) + "\n";
  console::out(out);
  return {};
}

}  // namespace

}  // namespace kelvast::commands
