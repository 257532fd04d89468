// Saved requests as the service lists them, drawn as collection trees and looked up by what a
// user types. The drawing must equal a reference built without recursion (folders first, then
// requests, each by lower-cased name, then bytes; connectors by position); every lookup must
// agree with a linear reading of its rule.
//
// The input is lines: the first holds typed text (a name, a path, a search) separated by tabs;
// each later line is one request: collection, name, identifier, then its folders, by tabs. A
// line of three fields has no folder list.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "check.h"
#include "collections/paths.h"
#include "collections/tree.h"
#include "text/unicode.h"

using namespace kelvast;

namespace {

// Bytes of prefixes a drawing may hold before the harness stops drawing it.
constexpr size_t kMaxDrawing = size_t{1} << 22;

struct Node {
  std::map<std::string, size_t> children;  // name to index in the node list
  std::set<std::string> requests;
};

// One drawing, level by level with an explicit stack.
std::string drawTree(const std::vector<Node>& nodes, size_t root, const std::string& rootPrefix) {
  struct Entry {
    std::string lowered;
    std::string name;
    std::optional<size_t> folder;
  };
  auto entriesOf = [&](size_t n) {
    std::vector<Entry> entries;
    for (const auto& [name, child] : nodes[n].children)
      entries.push_back({text::toLower(name), name, child});
    for (const std::string& name : nodes[n].requests)
      entries.push_back({text::toLower(name), name, std::nullopt});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.folder.has_value() != b.folder.has_value()) return a.folder.has_value();
      if (a.lowered != b.lowered) return a.lowered < b.lowered;
      return a.name < b.name;
    });
    return entries;
  };
  struct Level {
    std::vector<Entry> entries;
    size_t next;
    std::string prefix;
  };
  std::string out;
  std::vector<Level> stack;
  stack.push_back({entriesOf(root), 0, rootPrefix});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& e = level.entries[level.next++];
    bool last = level.next == level.entries.size();
    out += level.prefix + (last ? "`-- " : "|-- ") + e.name + "\n";
    if (e.folder) {
      std::string prefix = level.prefix + (last ? "    " : "|   ");
      size_t folder = *e.folder;
      stack.push_back({entriesOf(folder), 0, std::move(prefix)});
    }
  }
  return out;
}

const std::vector<std::string>& foldersOf(const api::Request& r) {
  static const std::vector<std::string> none;
  return r.FolderPath ? *r.FolderPath : none;
}

std::string displayName(std::string_view name) {
  std::string_view t = text::trim(name);
  return t.empty() ? "Requests" : std::string(t);
}

std::vector<std::string> typedSegments(std::string_view path) {
  std::vector<std::string> out;
  for (const std::string& piece : fuzz::Pieces(path, '/').all()) {
    std::string_view t = text::trim(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string fullPath(const api::Request& r) {
  std::string path = displayName(r.RequestCollection);
  for (const std::string& f : foldersOf(r)) {
    if (!text::trim(f).empty()) path += "/" + std::string(text::trim(f));
  }
  return path + "/" + r.Name;
}

bool namesMatch(const api::Request& r, std::string_view name) {
  return text::equalFold(r.Name, name) || r.ID == name;
}

bool sameRequest(const api::Request& a, const api::Request& b) {
  return a.ID == b.ID && a.Name == b.Name && a.RequestCollection == b.RequestCollection &&
         a.FolderPath == b.FolderPath;
}

bool sameList(const std::vector<api::Request>& a, const std::vector<api::Request>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameRequest);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::captureStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pieces lines(fuzz::asText(data, size), '\n');
  fuzz::Pieces typed(lines.next(), '\t');
  std::string nameQuery(typed.next());
  std::string pathQuery(typed.next());
  std::string searchQuery(typed.next());
  std::vector<api::Request> requests;
  while (!lines.done()) {
    std::vector<std::string> f = fuzz::Pieces(lines.next(), '\t').all();
    f.resize(std::max<size_t>(f.size(), 3));
    api::Request r;
    r.RequestCollection = f[0];
    r.Name = f[1];
    r.ID = f[2];
    if (f.size() > 3) r.FolderPath.emplace(f.begin() + 3, f.end());
    requests.push_back(std::move(r));
  }

  // Typed paths.
  std::vector<std::string> segments = collections::parseFolderPath(pathQuery);
  FUZZ_CHECK(segments == typedSegments(pathQuery));
  collections::CollectionPath split = collections::splitCollectionPath(pathQuery);
  if (segments.empty()) {
    FUZZ_CHECK(split.collectionName.empty() && split.folderPath.empty());
  } else {
    FUZZ_CHECK_EQ(split.collectionName, segments[0]);
    FUZZ_CHECK(split.folderPath == std::vector<std::string>(segments.begin() + 1, segments.end()));
  }

  // Lookups.
  std::vector<api::Request> byName, byPath, underPath;
  std::optional<api::Request> firstAtPath;
  std::string key = text::toLower(displayName(split.collectionName));
  std::vector<std::string> paths;
  std::string needle = text::toLower(text::trim(searchQuery));
  for (const api::Request& r : requests) {
    FUZZ_CHECK_EQ(collections::requestFullPath(r), fullPath(r));
    FUZZ_CHECK_EQ(collections::collectionDisplayName(r.RequestCollection),
                  displayName(r.RequestCollection));
    FUZZ_CHECK_EQ(collections::normalizeCollection(r.RequestCollection),
                  text::toLower(displayName(r.RequestCollection)));
    if (namesMatch(r, nameQuery)) byName.push_back(r);
    bool inCollection = text::toLower(displayName(r.RequestCollection)) == key;
    const auto& stored = foldersOf(r);
    if (inCollection && !firstAtPath && text::equalFold(r.Name, nameQuery) &&
        stored == split.folderPath) {
      firstAtPath = r;
    }
    if (inCollection && stored.size() >= split.folderPath.size() &&
        std::equal(split.folderPath.begin(), split.folderPath.end(), stored.begin())) {
      underPath.push_back(r);
    }
    if (!needle.empty() && text::toLower(fullPath(r)).find(needle) != std::string::npos) {
      paths.push_back(fullPath(r));
    }
  }
  std::sort(paths.begin(), paths.end());

  auto found = collections::findRequestByName(requests, nameQuery);
  FUZZ_CHECK(found.has_value() == !byName.empty());
  if (found) FUZZ_CHECK(sameRequest(*found, byName.front()));
  FUZZ_CHECK(sameList(collections::findRequestsByName(requests, nameQuery), byName));
  auto atPath =
      collections::findRequestByPath(requests, split.collectionName, split.folderPath, nameQuery);
  FUZZ_CHECK(atPath.has_value() == firstAtPath.has_value());
  if (atPath) FUZZ_CHECK(sameRequest(*atPath, *firstAtPath));
  FUZZ_CHECK(
      sameList(collections::filterRequestsByPath(requests, split.collectionName, split.folderPath),
               underPath));
  FUZZ_CHECK(collections::findRequestPathsContaining(requests, searchQuery) == paths);

  // The drawing of every collection.
  std::vector<Node> nodes;
  std::map<std::string, std::pair<std::string, size_t>> roots;  // key to heading and root node
  for (const api::Request& r : requests) {
    std::string collectionKey = text::toLower(displayName(r.RequestCollection));
    auto [it, inserted] = roots.try_emplace(collectionKey);
    if (inserted) {
      nodes.emplace_back();
      it->second = {displayName(r.RequestCollection), nodes.size() - 1};
    }
    size_t at = it->second.second;
    for (const std::string& folder : foldersOf(r)) {
      auto child = nodes[at].children.find(folder);
      if (child == nodes[at].children.end()) {
        nodes.emplace_back();
        child = nodes[at].children.emplace(folder, nodes.size() - 1).first;
      }
      at = child->second;
    }
    nodes[at].requests.insert(r.Name);
  }
  // A drawing grows with the square of the depth (every line repeats its ancestors' prefixes), so
  // trees too large to draw in reasonable time are only built and destroyed: that alone once
  // took a stack frame per folder level.
  size_t drawingSize = 0;
  for (const api::Request& r : requests) {
    size_t depth = foldersOf(r).size();
    drawingSize += (depth + 1) * (depth + 2) * 2 + searchQuery.size() * (depth + 1);
  }
  if (drawingSize > kMaxDrawing) {
    collections::CollectionTree tree;
    for (const api::Request& r : requests)
      tree.add(foldersOf(r), r.Name);
    return 0;
  }

  std::string expected;
  for (const auto& [collectionKey, root] : roots) {
    if (!expected.empty()) expected += "\n";
    expected += root.first + "\n" + drawTree(nodes, root.second, "");
  }
  FUZZ_CHECK_EQ(collections::formatCollectionList(requests), expected);
  collections::printCollectionList(requests);
  FUZZ_CHECK_EQ(fuzz::takeStdout(), expected);

  // The same list as the outlines of a reply: views of the same names.
  std::vector<api::RequestOutline> outlines;
  for (const api::Request& r : requests) {
    api::RequestOutline o;
    o.Name = r.Name;
    o.RequestCollection = r.RequestCollection;
    if (r.FolderPath) o.FolderPath.emplace(r.FolderPath->begin(), r.FolderPath->end());
    outlines.push_back(std::move(o));
  }
  FUZZ_CHECK_EQ(collections::formatCollectionList(outlines), expected);
  collections::printCollectionList(outlines);
  FUZZ_CHECK_EQ(fuzz::takeStdout(), expected);

  // One collection's tree on its own, under a prefix.
  if (!roots.empty()) {
    collections::CollectionTree tree;
    const std::string& firstKey = roots.begin()->first;
    for (const api::Request& r : requests) {
      if (text::toLower(displayName(r.RequestCollection)) == firstKey) {
        tree.add(foldersOf(r), r.Name);
      }
    }
    std::string drawn = drawTree(nodes, roots.begin()->second.second, searchQuery);
    FUZZ_CHECK_EQ(collections::formatCollectionTree(tree, searchQuery), drawn);
    collections::printCollectionTree(tree, searchQuery);
    FUZZ_CHECK_EQ(fuzz::takeStdout(), drawn);
  }
  return 0;
}
