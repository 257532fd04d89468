/*
 * Splits typed paths into a collection and folders and matches them against a flat list of
 * requests. Collection names are compared through normalizeCollection on both sides, and folder
 * lists are read through folders(), so a request without a list behaves like one with an empty
 * list. splitCollectionPath produces the value that pathTakes tests against a single request,
 * while the find and filter functions take collection and folders as separate arguments. Searching
 * by text works on the joined paths from requestFullPath instead.
 */
#include "collections/paths.h"

#include <algorithm>

#include "text/unicode.h"

namespace kelvast::collections {

namespace {

const std::vector<std::string>& folders(const api::Request& req) {
  // Static because a reference to it is returned and must outlive the call.
  static const std::vector<std::string> none;
  return req.FolderPath ? *req.FolderPath : none;
}

bool acceptsName(const api::Request& req, std::string_view name) {
  return text::equalFold(req.Name, name) || req.ID == name;
}

}  // namespace

std::vector<std::string> parseFolderPath(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. For "a/" there is one more pass
  // with start == size, where substr is still valid and the empty piece is dropped.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = text::trim(path.substr(start, slash - start));
    if (!piece.empty()) segments.emplace_back(piece);
    start = slash + 1;
  }
  return segments;
}

CollectionPath splitCollectionPath(std::string_view path) {
  std::vector<std::string> segments = parseFolderPath(path);
  // front() and begin() + 1 below need at least one segment.
  if (segments.empty()) return {};
  CollectionPath result;
  result.collectionName = std::move(segments.front());
  result.folderPath.assign(std::make_move_iterator(segments.begin() + 1),
                           std::make_move_iterator(segments.end()));
  return result;
}

std::string collectionDisplayName(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  return std::string(trimmed.empty() ? kDefaultCollection : trimmed);
}

std::string normalizeCollection(std::string_view name) {
  // The default is filled in before lower-casing, so "" and " REQUESTS " both give "requests".
  return text::toLower(collectionDisplayName(name));
}

std::string requestFullPath(const api::Request& req) {
  std::string path = collectionDisplayName(req.RequestCollection);
  for (const std::string& folder : folders(req)) {
    std::string_view trimmed = text::trim(folder);
    // Folder lists {"a", ""} and {"a"} therefore print alike, though findRequestByPath tells them
    // apart.
    if (trimmed.empty()) continue;
    path += '/';
    path += trimmed;
  }
  path += '/';
  path += req.Name;
  return path;
}

std::optional<api::Request> findRequestByName(std::span<const api::Request> requests,
                                              std::string_view name) {
  for (const api::Request& req : requests) {
    if (acceptsName(req, name)) return req;
  }
  return std::nullopt;
}

std::optional<api::Request> findRequestByPath(std::span<const api::Request> requests,
                                              std::string_view collection,
                                              std::span<const std::string> folderPath,
                                              std::string_view name) {
  const std::string key = normalizeCollection(collection);
  for (const api::Request& req : requests) {
    if (normalizeCollection(req.RequestCollection) != key) continue;
    if (!text::equalFold(req.Name, name)) continue;
    if (std::ranges::equal(folders(req), folderPath)) return req;
  }
  return std::nullopt;
}

std::vector<api::Request> findRequestsByName(std::span<const api::Request> requests,
                                             std::string_view name) {
  std::vector<api::Request> found;
  for (const api::Request& req : requests) {
    if (acceptsName(req, name)) found.push_back(req);
  }
  return found;
}

std::vector<FoundPath> findRequestsWithPathContaining(std::span<const api::Request> requests,
                                                      std::string_view query) {
  const std::string needle = text::toLower(text::trim(query));
  std::vector<FoundPath> found;
  if (needle.empty()) return found;
  for (const api::Request& req : requests) {
    std::string path = requestFullPath(req);
    // The needle may span a slash: "shop/li" finds "Shop/List". Only the lower-cased copy is
    // searched; the path handed back keeps its letter case.
    if (text::toLower(path).find(needle) != std::string::npos)
      found.push_back({std::move(path), &req});
  }
  // Byte order puts upper case first: "Zoo/x" comes before "api/x".
  std::ranges::stable_sort(found, {}, &FoundPath::path);
  return found;
}

std::vector<std::string> findRequestPathsContaining(std::span<const api::Request> requests,
                                                    std::string_view query) {
  std::vector<std::string> paths;
  for (FoundPath& f : findRequestsWithPathContaining(requests, query))
    paths.push_back(std::move(f.path));
  return paths;
}

std::vector<api::Request> filterRequestsByPath(std::span<const api::Request> requests,
                                               std::string_view collection,
                                               std::span<const std::string> folderPath) {
  const std::string key = normalizeCollection(collection);
  std::vector<api::Request> selected;
  for (const api::Request& req : requests) {
    if (normalizeCollection(req.RequestCollection) != key) continue;
    const std::vector<std::string>& stored = folders(req);
    // Must come before std::equal, which takes no end for stored and would read past a shorter
    // list.
    if (stored.size() < folderPath.size()) continue;
    if (!std::equal(folderPath.begin(), folderPath.end(), stored.begin())) continue;
    selected.push_back(req);
  }
  return selected;
}

// With path Shop/Orders/List, typed is {Orders, List}. A request "list" stored under {Orders}
// fails the prefix test, as 1 < 2, but passes the last one: its name matches List and its folders
// equal the remaining {Orders}.
bool pathTakes(const CollectionPath& path, const api::Request& request) {
  if (normalizeCollection(request.RequestCollection) != normalizeCollection(path.collectionName)) {
    return false;
  }
  const std::vector<std::string>& stored = folders(request);
  const std::span<const std::string> typed = path.folderPath;
  // An empty typed list is a prefix of any stored one, so a path with only a collection takes all
  // of that collection here.
  if (stored.size() >= typed.size() && std::equal(typed.begin(), typed.end(), stored.begin())) {
    return true;
  }
  return !typed.empty() && text::equalFold(request.Name, typed.back()) &&
         std::ranges::equal(stored, typed.first(typed.size() - 1));
}

}  // namespace kelvast::collections
