#include "collections/tree.h"

#include <algorithm>
#include <utility>

#include "collections/paths.h"
#include "console.h"
#include "text/unicode.h"

namespace kelvast::collections {

namespace {

struct TreeEntry {
  std::string lowered;
  const std::string* name;
  const CollectionTree* folder;  // null for a request
};

void appendTree(std::string& out, const CollectionTree& tree, std::string_view prefix) {
  std::vector<TreeEntry> entries;
  entries.reserve(tree.children.size() + tree.requests.size());
  for (const auto& [name, child] : tree.children) {
    entries.push_back({text::toLower(name), &name, child.get()});
  }
  for (const std::string& name : tree.requests) {
    entries.push_back({text::toLower(name), &name, nullptr});
  }
  // Names equal ignoring case (Users, users) fall back to their own byte order so the output is
  // the same from one run to the next.
  std::ranges::sort(entries, [](const TreeEntry& a, const TreeEntry& b) {
    bool aFolder = a.folder != nullptr;
    bool bFolder = b.folder != nullptr;
    if (aFolder != bFolder) return aFolder;
    if (a.lowered != b.lowered) return a.lowered < b.lowered;
    return *a.name < *b.name;
  });

  for (size_t i = 0; i < entries.size(); ++i) {
    const bool last = i + 1 == entries.size();
    out += prefix;
    out += last ? "`-- " : "|-- ";
    out += *entries[i].name;
    out += '\n';
    if (entries[i].folder) {
      std::string next(prefix);
      next += last ? "    " : "|   ";
      appendTree(out, *entries[i].folder, next);
    }
  }
}

}  // namespace

void CollectionTree::add(std::span<const std::string> path, const std::string& name) {
  CollectionTree* level = this;
  for (const std::string& head : path) {
    std::unique_ptr<CollectionTree>& child = level->children[head];
    if (!child) child = std::make_unique<CollectionTree>();
    level = child.get();
  }
  level->requests.insert(name);
}

std::string formatCollectionTree(const CollectionTree& tree, std::string_view prefix) {
  std::string out;
  appendTree(out, tree, prefix);
  return out;
}

void printCollectionTree(const CollectionTree& tree, std::string_view prefix) {
  console::out(formatCollectionTree(tree, prefix));
}

std::string formatCollectionList(std::span<const api::Request> requests) {
  struct Collection {
    std::string displayName;
    CollectionTree tree;
  };
  // Keyed by collection key, which is the lower-cased display name: iterating the map is already
  // the order in which collections are printed.
  std::map<std::string, Collection> collections;
  for (const api::Request& req : requests) {
    auto [it, inserted] = collections.try_emplace(normalizeCollection(req.RequestCollection));
    if (inserted) it->second.displayName = collectionDisplayName(req.RequestCollection);
    static const std::vector<std::string> none;
    it->second.tree.add(req.FolderPath ? *req.FolderPath : none, req.Name);
  }

  std::string out;
  bool first = true;
  for (const auto& [key, collection] : collections) {
    if (!first) out += '\n';
    first = false;
    out += collection.displayName;
    out += '\n';
    appendTree(out, collection.tree, "");
  }
  return out;
}

void printCollectionList(std::span<const api::Request> requests) {
  console::out(formatCollectionList(requests));
}

}  // namespace kelvast::collections
