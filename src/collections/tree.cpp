#include "collections/tree.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "collections/paths.h"
#include "console.h"
#include "text/control_chars.h"
#include "text/unicode.h"

namespace kelvast::collections {

namespace {

// Output is handed on in pieces of about this size: a deep tree prints a line per level whose
// prefix grows with the level, so the whole text grows with the square of the depth.
constexpr size_t kPiece = 64 << 10;

// Passes the text written so far on and empties it; without one, all of the text stays in the
// string written to.
using Drain = std::function<void(std::string&)>;

void appendName(std::string& out, std::string_view name, bool escapeControls) {
  if (escapeControls && text::hasControls(name)) {
    out += text::escapeControls(name);
  } else {
    out += name;
  }
}

struct TreeEntry {
  std::string lowered;
  const std::string* name;
  const CollectionTree* folder;  // null for a request
};

std::vector<TreeEntry> sortedEntries(const CollectionTree& tree) {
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
  return entries;
}

// Writes the lines below tree, depth first, keeping the levels being written on a stack of its
// own: a folder path from the service may be far deeper than the call stack.
void appendTree(std::string& out, const CollectionTree& tree, std::string_view prefix,
                bool escapeControls, const Drain& drain) {
  struct Level {
    std::vector<TreeEntry> entries;
    size_t next;
  };
  std::string linePrefix(prefix);
  std::vector<Level> levels;
  levels.push_back({sortedEntries(tree), 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      if (!levels.empty()) linePrefix.resize(linePrefix.size() - 4);
      continue;
    }
    const TreeEntry& entry = level.entries[level.next++];
    const bool last = level.next == level.entries.size();
    out += linePrefix;
    out += last ? "`-- " : "|-- ";
    appendName(out, *entry.name, escapeControls);
    out += '\n';
    if (drain && out.size() >= kPiece) drain(out);
    if (entry.folder) {
      linePrefix += last ? "    " : "|   ";
      levels.push_back({sortedEntries(*entry.folder), 0});
    }
  }
}

void appendCollectionList(std::string& out, std::span<const api::Request> requests,
                          bool escapeControls, const Drain& drain) {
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

  bool first = true;
  for (const auto& [key, collection] : collections) {
    if (!first) out += '\n';
    first = false;
    appendName(out, collection.displayName, escapeControls);
    out += '\n';
    appendTree(out, collection.tree, "", escapeControls, drain);
  }
}

void writeOut(std::string& text) {
  console::out(text);
  text.clear();
}

}  // namespace

CollectionTree::~CollectionTree() {
  // Folders are taken apart a level at a time; the default would recurse once per level.
  std::vector<std::unique_ptr<CollectionTree>> pending;
  auto detach = [&pending](CollectionTree& tree) {
    for (auto& [name, child] : tree.children)
      pending.push_back(std::move(child));
    tree.children.clear();
  };
  detach(*this);
  while (!pending.empty()) {
    std::unique_ptr<CollectionTree> tree = std::move(pending.back());
    pending.pop_back();
    detach(*tree);
  }
}

void CollectionTree::add(std::span<const std::string> path, const std::string& name) {
  CollectionTree* level = this;
  for (const std::string& head : path) {
    std::unique_ptr<CollectionTree>& child = level->children[head];
    if (!child) child = std::make_unique<CollectionTree>();
    level = child.get();
  }
  level->requests.insert(name);
}

std::string formatCollectionTree(const CollectionTree& tree, std::string_view prefix,
                                 bool escapeControls) {
  std::string out;
  appendTree(out, tree, prefix, escapeControls, nullptr);
  return out;
}

void printCollectionTree(const CollectionTree& tree, std::string_view prefix) {
  std::string out;
  appendTree(out, tree, prefix, console::outIsTerminal(), writeOut);
  writeOut(out);
}

std::string formatCollectionList(std::span<const api::Request> requests, bool escapeControls) {
  std::string out;
  appendCollectionList(out, requests, escapeControls, nullptr);
  return out;
}

void printCollectionList(std::span<const api::Request> requests) {
  std::string out;
  appendCollectionList(out, requests, console::outIsTerminal(), writeOut);
  writeOut(out);
}

void writeCollectionList(const std::function<void(std::string_view)>& write,
                         std::span<const api::Request> requests, bool escapeControls) {
  std::string out;
  const Drain drain = [&write](std::string& text) {
    write(text);
    text.clear();
  };
  appendCollectionList(out, requests, escapeControls, drain);
  drain(out);
}

}  // namespace kelvast::collections
