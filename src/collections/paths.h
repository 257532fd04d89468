// Saved requests seen as collections, folders and names. The service keeps a flat list in which
// every request carries its own collection name and folder list; these functions turn that into
// printable paths and find requests again from what a user typed. All lookups are linear scans in
// the service's order and hand back copies.
//
// How the parts compare:
//   collection  by its key: trimmed, "Requests" when blank, lower-cased
//   folder      byte for byte, the stored side untrimmed (typed segments are trimmed on parsing)
//   name        ignoring case, the stored side untrimmed
//   identifier  byte for byte
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "error.h"

namespace kelvast::collections {

// The collection of a request whose collection name is blank, and of a command given none.
inline constexpr std::string_view kDefaultCollection = "Requests";

// The non-blank segments of a typed path, each trimmed: " Shop / Orders //List " gives
// Shop, Orders, List. Only "/" separates; there is no escape.
std::vector<std::string> parseFolderPath(std::string_view path);

struct CollectionPath {
  std::string collectionName;
  std::vector<std::string> folderPath;
};

// The first segment of a typed path as the collection, the rest as folders. A path without any
// segment gives an empty name and no folders; callers decide what that means.
CollectionPath splitCollectionPath(std::string_view path);

// The form in which two collection names are compared.
std::string normalizeCollection(std::string_view name);

// A collection name as shown: trimmed, or "Requests" when blank. Letter case is kept.
std::string collectionDisplayName(std::string_view name);

// Collection, folders (trimmed, blank ones left out) and name as stored, joined by "/".
std::string requestFullPath(const api::Request& req);

// The first request whose name equals name ignoring case or whose identifier equals it exactly.
std::optional<api::Request> findRequestByName(std::span<const api::Request> requests,
                                              std::string_view name);

// The first request at exactly this collection, folder list and name.
std::optional<api::Request> findRequestByPath(std::span<const api::Request> requests,
                                              std::string_view collection,
                                              std::span<const std::string> folderPath,
                                              std::string_view name);

// Every request findRequestByName would accept, in list order.
std::vector<api::Request> findRequestsByName(std::span<const api::Request> requests,
                                             std::string_view name);

// The request paths that contain query ignoring case, in byte order; empty for a blank query.
std::vector<std::string> findRequestPathsContaining(std::span<const api::Request> requests,
                                                    std::string_view query);

struct FoundPath {
  std::string path;
  const api::Request* request;  // into the list searched
};
// The same paths, each with its request; a path saved twice keeps the list's order.
std::vector<FoundPath> findRequestsWithPathContaining(std::span<const api::Request> requests,
                                                      std::string_view query);

// The requests of a collection at or below a folder path (compared element by element), in list
// order. No folders selects the whole collection.
std::vector<api::Request> filterRequestsByPath(std::span<const api::Request> requests,
                                               std::string_view collection,
                                               std::span<const std::string> folderPath);

// Whether a typed path takes this request: the request is filed at or below the folder the path
// names, or the path names the request itself (its last segment the name, ignoring case). A path
// that names both a folder and a request takes both; one without segments, as "/", names the
// default collection.
bool pathTakes(const CollectionPath& path, const api::Request& request);

}  // namespace kelvast::collections
