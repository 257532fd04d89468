// The saved requests of a workspace drawn as one text tree per collection: a heading with the
// collection's name, then folders and requests with line-art connectors, folders first.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace kelvast::collections {

// One level of a collection. Names are kept exactly as stored: untrimmed, blank folder names
// included, letter case kept; a request name filed twice at one level shows once.
struct CollectionTree {
  std::map<std::string, std::unique_ptr<CollectionTree>> children;
  std::set<std::string> requests;

  CollectionTree() = default;
  CollectionTree(const CollectionTree&) = delete;
  CollectionTree& operator=(const CollectionTree&) = delete;
  // Without recursion, however deep the folders go.
  ~CollectionTree();

  // Files name under the folder path, creating the folders that are missing.
  void add(std::span<const std::string> path, const std::string& name);
};

// The lines below tree, each starting with prefix: folders before requests, each kind in byte
// order of the lower-cased names. Printing writes them out as they are made, with the names'
// control characters escaped on a terminal; formatting escapes them when asked.
void printCollectionTree(const CollectionTree& tree, std::string_view prefix);
std::string formatCollectionTree(const CollectionTree& tree, std::string_view prefix,
                                 bool escapeControls = false);

// Every collection of the list, ordered by lower-cased name, one empty line between two. The
// heading is the collection name of the first request that names the collection. Nothing at all
// for an empty list. Printing writes them out as they are made, as printCollectionTree does.
void printCollectionList(std::span<const api::Request> requests);
std::string formatCollectionList(std::span<const api::Request> requests,
                                 bool escapeControls = false);
// The same for the outlines of a listing.
void printCollectionList(std::span<const api::RequestOutline> requests);
std::string formatCollectionList(std::span<const api::RequestOutline> requests,
                                 bool escapeControls = false);
// The same text handed to write in pieces as it is made.
void writeCollectionList(const std::function<void(std::string_view)>& write,
                         std::span<const api::Request> requests, bool escapeControls);
void writeCollectionList(const std::function<void(std::string_view)>& write,
                         std::span<const api::RequestOutline> requests, bool escapeControls);

}  // namespace kelvast::collections
