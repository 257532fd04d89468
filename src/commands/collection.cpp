// kelvast collection: the saved requests of a workspace as collections, folders and requests.
// Collections and folders are not objects of the service; they exist through the requests that
// name them, so creating an empty one means storing a placeholder request in it.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/flags.h"
#include "collections/paths.h"
#include "commands/commands.h"
#include "commands/json_list.h"
#include "commands/lookup.h"
#include "json/value.h"
#include "os/files.h"
#include "os/paths.h"
#include "text/unicode.h"

namespace kelvast::commands {

namespace {

void printPathTable(Sink& out, const std::vector<std::string>& paths) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(paths.size());
  for (const std::string& path : paths)
    rows.push_back({path});
  out.table({"Path"}, rows);
}

// The request that makes an otherwise empty collection or folder show up.
api::Request placeholderRequest(const std::string& workspaceID, std::string collection) {
  // Fields not set here keep the defaults of api::Request. FolderPath is one of them:
  // createCollection leaves it unset, while addFolder fills it in afterwards.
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

}  // namespace

Status listCollections(Context& ctx) {
  // The tree needs only where each request sits; the document names each one fully.
  if (ctx.options.present("--json")) {
    auto requests = listRequests(ctx.client(), ctx.workspaceID);
    if (!requests) return std::unexpected(requests.error());
    writeCollectionsJSON(ctx.out().writer(), *requests);
    return {};
  }
  auto listing = ctx.client().ListRequestOutlines(ctx.workspaceID);
  if (!listing) return std::unexpected(listing.error());
  ctx.out().tree(listing->requests);
  return {};
}

Status findPaths(Context& ctx) {
  const std::string query(text::trim(ctx.options.operand()));
  if (query.empty()) return fail("find requires a search query");
  auto requests = listRequests(ctx.client(), ctx.workspaceID);
  if (!requests) return std::unexpected(requests.error());
  std::vector<collections::FoundPath> found =
      collections::findRequestsWithPathContaining(*requests, query);
  if (found.empty()) return fail(ErrorKind::Lookup, "no matching requests found");
  if (ctx.options.present("--json")) {
    std::vector<FoundRequest> listed;
    listed.reserve(found.size());
    for (collections::FoundPath& f : found)
      listed.push_back({std::move(f.path), f.request->ID});
    ctx.out().write(foundJSON(listed));
    return {};
  }
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (collections::FoundPath& f : found)
    paths.push_back(std::move(f.path));
  printPathTable(ctx.out(), paths);
  return {};
}

Status importCollection(Context& ctx) {
  const std::string file = ctx.options.trimmed("--file");
  if (file.empty()) return fail("file is required");
  // The whole file is held in memory, twice while the request body is built: bound it.
  constexpr size_t kUploadLimit = size_t{256} << 20;
  auto content = os::readFile(file, nullptr, kUploadLimit);
  if (!content) return std::unexpected(content.error());
  auto result = ctx.client().ImportPostmanCollection(ctx.workspaceID, os::baseName(file),
                                                     std::move(*content));
  if (!result) return std::unexpected(result.error());
  ctx.out().line("Imported " + std::to_string(result->Imported) + " request(s) into " +
                 ctx.out().outside(result->CollectionName) + ".");
  return {};
}

Status importRequest(Context& ctx) {
  const std::string file = ctx.options.trimmed("--file");
  const std::string name = ctx.options.trimmed("--name");
  const std::string collection = ctx.options.trimmed("--collection");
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
  std::vector<std::string> folders = collections::parseFolderPath(ctx.options.value("--path"));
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

  auto stored = ctx.client().ImportCurlRequest(payload);
  if (!stored) return std::unexpected(stored.error());
  ctx.out().line("Request imported.");
  return {};
}

Status createCollection(Context& ctx) {
  const std::string name = ctx.options.trimmed("--name");
  if (name.empty()) return fail("collection name is required");
  auto created = ctx.client().CreateRequest(placeholderRequest(ctx.workspaceID, name));
  if (!created) return std::unexpected(created.error());
  ctx.out().line("Collection created (placeholder request added).");
  return {};
}

Status addFolder(Context& ctx) {
  const std::string path = ctx.options.trimmed("--path");
  if (path.empty()) return fail("path is required");
  collections::CollectionPath split = collections::splitCollectionPath(path);
  if (split.collectionName.empty()) return fail("path should start with the collection name");
  api::Request req = placeholderRequest(ctx.workspaceID, std::move(split.collectionName));
  // The folder list is filled by this command, so it is sent as a list even when the path names
  // only the collection ([] rather than null).
  req.FolderPath = std::move(split.folderPath);
  auto created = ctx.client().CreateRequest(req);
  if (!created) return std::unexpected(created.error());
  ctx.out().line("Folder created (placeholder request added).");
  return {};
}

Status addRequest(Context& ctx) {
  const std::string name = ctx.options.trimmed("--name");
  const std::string method = ctx.options.trimmed("--method");
  const std::string url = ctx.options.trimmed("--url");
  const std::string collection = ctx.options.trimmed("--collection");
  const std::string path = ctx.options.trimmed("--path");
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
  req.Headers = cli::parseHeaders(ctx.options.value("--header"));
  req.Body = ctx.options.value("--body");
  req.BodyMode = "raw";
  req.BodyType = "json";

  auto created = ctx.client().CreateRequest(req);
  if (!created) return std::unexpected(created.error());
  ctx.out().line("Request added.");
  return {};
}

Status deleteRequests(Context& ctx) {
  const std::string path = ctx.options.trimmed("--path");
  if (path.empty()) return fail("path is required");
  // A path of only "/" names the default collection; every later segment is a folder, never a
  // request name.
  const collections::CollectionPath split = collections::splitCollectionPath(path);
  auto requests = listRequests(ctx.client(), ctx.workspaceID);
  if (!requests) return std::unexpected(requests.error());
  const std::vector<api::Request> selected =
      collections::filterRequestsByPath(*requests, split.collectionName, split.folderPath);
  if (selected.empty()) return fail(ErrorKind::Lookup, "no matching requests found");
  // One call per request and no rollback: those deleted before a failure stay deleted.
  for (const api::Request& req : selected) {
    auto deleted = ctx.client().DeleteRequest(req.ID);
    if (!deleted) return std::unexpected(deleted.error());
  }
  ctx.out().line("Deleted " + std::to_string(selected.size()) + " request(s).");
  return {};
}

Status renameCollection(Context& ctx) {
  const std::string name = ctx.options.trimmed("--name");
  std::string newName = ctx.options.trimmed("--new-name");
  if (name.empty() || newName.empty()) return fail("rename requires --name and --new-name");

  auto requests = listRequests(ctx.client(), ctx.workspaceID);
  if (!requests) return std::unexpected(requests.error());
  const std::string key = collections::normalizeCollection(name);
  size_t count = 0;
  for (api::Request& req : *requests) {
    if (collections::normalizeCollection(req.RequestCollection) != key) continue;
    req.RequestCollection = newName;
    auto updated = ctx.client().UpdateRequest(req);
    if (!updated) return std::unexpected(updated.error());
    ++count;
  }
  if (count == 0) return fail(ErrorKind::Lookup, "no matching collection found");
  ctx.out().line("Renamed " + std::to_string(count) + " request(s).");
  return {};
}

Status findRequest(Context& ctx) {
  const std::string name = ctx.options.trimmed("--name");
  if (name.empty()) return fail("request name is required");
  auto requests = listRequests(ctx.client(), ctx.workspaceID);
  if (!requests) return std::unexpected(requests.error());
  const std::vector<api::Request> found = collections::findRequestsByName(*requests, name);
  if (found.empty()) return fail(ErrorKind::Lookup, "request not found");
  std::vector<FoundRequest> paths;
  paths.reserve(found.size());
  for (const api::Request& req : found)
    paths.push_back({collections::requestFullPath(req), req.ID});
  // A path saved twice keeps the list's order.
  std::ranges::stable_sort(paths, {}, &FoundRequest::path);
  if (ctx.options.present("--json")) {
    ctx.out().write(foundJSON(paths));
    return {};
  }
  std::string out;
  for (const FoundRequest& f : paths)
    out += ctx.out().outside(f.path) + "\n";
  ctx.out().write(out);
  return {};
}

}  // namespace kelvast::commands
