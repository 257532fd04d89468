#include "collections/tree.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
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

// A request's place in a listing, whichever record it was read into.
struct Placed {
  std::string_view collection;
  std::span<const std::string_view> folders;
  std::string_view name;
};

// Text that lives as long as one listing, in blocks that never move.
class TextPool {
 public:
  char* allocate(size_t size) {
    if (size > left_) {
      const size_t block = std::max(size, kBlock);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
      next_ = blocks_.back().get();
      left_ = block;
    }
    char* at = next_;
    next_ += size;
    left_ -= size;
    return at;
  }
  std::string_view keep(std::string_view text) {
    char* at = allocate(text.size());
    std::copy(text.begin(), text.end(), at);
    return {at, text.size()};
  }

 private:
  static constexpr size_t kBlock = 64 << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// Numbers for the spellings of names: one hash table probed in place, for the few spellings that
// recur among many requests (collections, folders).
class SpellingIndex {
 public:
  SpellingIndex() : slots_(64) {}

  // The number of text, and whether it is new (numbered in order of arrival).
  std::pair<uint32_t, bool> find(std::string_view text) {
    if (size_t{size_} * 2 >= slots_.size()) grow();
    for (size_t at = hashOf(text) & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.id == kEmpty) {
        slot = {text, size_};
        return {size_++, true};
      }
      if (slot.text == text) return {slot.id, false};
    }
  }

 private:
  static constexpr uint32_t kEmpty = ~uint32_t{0};
  struct Slot {
    std::string_view text;
    uint32_t id = kEmpty;
  };

  static size_t hashOf(std::string_view text) {
    uint64_t h = 0x9E3779B97F4A7C15u ^ text.size();
    size_t k = 0;
    for (; k + 8 <= text.size(); k += 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + k, 8);
      h = (h ^ word) * 0xFF51AFD7ED558CCDu;
      h ^= h >> 32;
    }
    for (; k < text.size(); ++k)
      h = (h ^ static_cast<unsigned char>(text[k])) * 0x100000001B3u;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.id == kEmpty) continue;
      size_t at = hashOf(slot.text) & (slots_.size() - 1);
      while (slots_[at].id != kEmpty)
        at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  uint32_t size_ = 0;
};

// A name and what orders it first: its lower-cased form, of which head holds the first sixteen
// bytes, big-end first, so that most comparisons are of two integers. The lower-cased form of an
// ASCII name is made byte by byte where needed; only other names keep theirs.
struct SortName {
  std::string_view name;
  std::string_view lowered;  // empty for an ASCII name
  uint64_t head[2];
  bool ascii;
};

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Eight bytes from at (fewer at the end, zeros after), the first the most significant.
uint64_t eightBytes(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  if (text.size() - at >= 8) {
    uint64_t v;
    std::memcpy(&v, text.data() + at, 8);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
  }
  uint64_t v = 0;
  for (size_t k = 0; k < 8; ++k)
    v = v << 8 | (at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u);
  return v;
}

// ASCII letters of eight bytes below 0x80 lower-cased at once: a byte from 'A' up gains its top
// bit from the first sum, one past 'Z' from the second, and no sum carries into the next byte.
uint64_t lowerAscii(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t fromA = v + kOnes * (0x80 - 'A');
  const uint64_t pastZ = v + kOnes * (0x80 - 'Z' - 1);
  return v | ((fromA & ~pastZ & kOnes * 0x80) >> 2);
}

void fillHead(SortName& n, std::string_view lowered, bool ascii) {
  n.head[0] = eightBytes(lowered, 0);
  n.head[1] = eightBytes(lowered, 8);
  if (ascii) {
    n.head[0] = lowerAscii(n.head[0]);
    n.head[1] = lowerAscii(n.head[1]);
  }
}

SortName sortName(std::string_view name, TextPool& pool) {
  SortName n{name, {}, {0, 0}, true};
  size_t k = 0;
  for (; k + 8 <= name.size(); k += 8) {
    uint64_t word;
    std::memcpy(&word, name.data() + k, 8);
    n.ascii &= (word & 0x8080808080808080u) == 0;
  }
  for (; k < name.size(); ++k)
    n.ascii &= static_cast<unsigned char>(name[k]) < 0x80;
  if (n.ascii) {
    fillHead(n, name, true);
  } else {
    n.lowered = pool.keep(text::toLower(name));
    fillHead(n, n.lowered, false);
  }
  return n;
}

// Byte order of the lower-cased forms.
int compareLowered(const SortName& a, const SortName& b) {
  if (!a.ascii && !b.ascii) return a.lowered.compare(b.lowered);
  const std::string_view x = a.ascii ? a.name : a.lowered;
  const std::string_view y = b.ascii ? b.name : b.lowered;
  const size_t most = std::min(x.size(), y.size());
  for (size_t k = 0; k < most; ++k) {
    const auto cx = static_cast<unsigned char>(a.ascii ? asciiLower(x[k]) : x[k]);
    const auto cy = static_cast<unsigned char>(b.ascii ? asciiLower(y[k]) : y[k]);
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

int compareNames(const SortName& a, const SortName& b) {
  // Zeros pad a short head, so equal heads may still hide a difference (or a NUL byte).
  if (a.head[0] != b.head[0]) return a.head[0] < b.head[0] ? -1 : 1;
  if (a.head[1] != b.head[1]) return a.head[1] < b.head[1] ? -1 : 1;
  if (int c = compareLowered(a, b); c != 0) return c;
  return a.name.compare(b.name);
}

// One line of a collection's drawing.
struct Line {
  std::string_view name;
  size_t depth;
  bool folder;
  bool last;
};

// The tree of every collection comes from one sort of its requests by their whole place (at each
// level a folder before a request, each by lower-cased name, then bytes): the requests of a
// folder end up next to each other, in the order in which the lines are drawn.
void appendCollectionList(std::string& out, std::span<const Placed> placed, bool escapeControls,
                          const Drain& drain) {
  struct Collection {
    std::string displayName;
    std::vector<uint32_t> members;
  };
  std::vector<Collection> collections;
  // Keyed by collection key, the lower-cased display name: iterating it is the order in which
  // collections are printed. Each spelling of a collection name is normalised once.
  std::map<std::string, uint32_t> byKey;
  SpellingIndex spellings;
  std::vector<uint32_t> collectionOfSpelling;
  TextPool pool;
  // Folder names repeat from request to request: each spelling is ordered once, and a folder is
  // then its rank among them. A request's own name is compared as it is.
  SpellingIndex folderIDs;
  std::vector<SortName> folderNames;
  std::vector<uint32_t> folderPath;  // every request's folders, as identifiers, then ranks
  std::vector<size_t> firstFolder;
  std::vector<SortName> names;
  firstFolder.reserve(placed.size());
  names.reserve(placed.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    auto [spelling, isNew] = spellings.find(p.collection);
    if (isNew) {
      auto [key, added] = byKey.try_emplace(normalizeCollection(p.collection),
                                            static_cast<uint32_t>(collections.size()));
      if (added) collections.push_back({collectionDisplayName(p.collection), {}});
      collectionOfSpelling.push_back(key->second);
    }
    collections[collectionOfSpelling[spelling]].members.push_back(static_cast<uint32_t>(i));
    firstFolder.push_back(folderPath.size());
    for (std::string_view folder : p.folders) {
      auto [id, added] = folderIDs.find(folder);
      if (added) folderNames.push_back(sortName(folder, pool));
      folderPath.push_back(id);
    }
    names.push_back(sortName(p.name, pool));
  }
  std::vector<uint32_t> byOrder(folderNames.size());
  for (uint32_t id = 0; id < byOrder.size(); ++id)
    byOrder[id] = id;
  std::ranges::sort(byOrder, [&](uint32_t a, uint32_t b) {
    return compareNames(folderNames[a], folderNames[b]) < 0;
  });
  std::vector<uint32_t> rank(folderNames.size());
  for (uint32_t r = 0; r < byOrder.size(); ++r)
    rank[byOrder[r]] = r;
  for (uint32_t& folder : folderPath)
    folder = rank[folder];

  auto before = [&](uint32_t a, uint32_t b) {
    const uint32_t* x = folderPath.data() + firstFolder[a];
    const uint32_t* y = folderPath.data() + firstFolder[b];
    const size_t depthA = placed[a].folders.size();
    const size_t depthB = placed[b].folders.size();
    const size_t shared = std::min(depthA, depthB);
    for (size_t level = 0; level < shared; ++level) {
      if (x[level] != y[level]) return x[level] < y[level];
    }
    // Where one is filed deeper, it has a folder at the level where the other has its name.
    if (depthA != depthB) return depthA > depthB;
    return compareNames(names[a], names[b]) < 0;
  };

  std::vector<Line> lines;
  std::vector<char> laterSibling;  // by depth, while the lines are walked backwards
  std::string linePrefix;
  bool first = true;
  for (const auto& [key, index] : byKey) {
    Collection& collection = collections[index];
    std::ranges::sort(collection.members, before);

    lines.clear();
    const Placed* previous = nullptr;
    uint32_t previousIndex = 0;
    for (uint32_t i : collection.members) {
      const Placed& p = placed[i];
      size_t shared = 0;
      if (previous) {
        const size_t most = std::min(previous->folders.size(), p.folders.size());
        const uint32_t* was = folderPath.data() + firstFolder[previousIndex];
        const uint32_t* now = folderPath.data() + firstFolder[i];
        while (shared < most && was[shared] == now[shared])
          ++shared;
        // A name filed twice at one place shows once.
        if (shared == p.folders.size() && shared == previous->folders.size() &&
            previous->name == p.name) {
          continue;
        }
      }
      for (size_t level = shared; level < p.folders.size(); ++level)
        lines.push_back({p.folders[level], level, true, false});
      lines.push_back({p.name, p.folders.size(), false, false});
      previous = &p;
      previousIndex = i;
    }
    laterSibling.clear();
    for (size_t k = lines.size(); k-- > 0;) {
      const size_t depth = lines[k].depth;
      if (laterSibling.size() <= depth) laterSibling.resize(depth + 1, 0);
      lines[k].last = laterSibling[depth] == 0;
      laterSibling[depth] = 1;
      // Deeper lines met before this one hang under an earlier folder.
      laterSibling.resize(depth + 1);
    }

    if (!first) out += '\n';
    first = false;
    appendName(out, collection.displayName, escapeControls);
    out += '\n';
    for (const Line& line : lines) {
      linePrefix.resize(4 * line.depth);
      if (escapeControls && text::hasControls(line.name)) {
        out += linePrefix;
        out += line.last ? "`-- " : "|-- ";
        appendName(out, line.name, escapeControls);
        out += '\n';
      } else {
        // One growth and three copies: a line's four appends cost more than its bytes.
        const size_t start = out.size();
        out.resize(start + linePrefix.size() + 4 + line.name.size() + 1);
        char* at = std::copy(linePrefix.begin(), linePrefix.end(), out.data() + start);
        const std::string_view connector = line.last ? "`-- " : "|-- ";
        at = std::copy(connector.begin(), connector.end(), at);
        at = std::copy(line.name.begin(), line.name.end(), at);
        *at = '\n';
      }
      if (drain && out.size() >= kPiece) drain(out);
      if (line.folder) linePrefix += line.last ? "    " : "|   ";
    }
  }
}

// The places of full records; their folder names are viewed from one vector.
std::vector<Placed> placesOf(std::span<const api::Request> requests,
                             std::vector<std::string_view>& folders) {
  for (const api::Request& req : requests) {
    if (req.FolderPath)
      folders.insert(folders.end(), req.FolderPath->begin(), req.FolderPath->end());
  }
  std::vector<Placed> placed;
  placed.reserve(requests.size());
  size_t at = 0;
  for (const api::Request& req : requests) {
    const size_t depth = req.FolderPath ? req.FolderPath->size() : 0;
    placed.push_back({req.RequestCollection, std::span(folders).subspan(at, depth), req.Name});
    at += depth;
  }
  return placed;
}

std::vector<Placed> placesOf(std::span<const api::RequestOutline> requests) {
  std::vector<Placed> placed;
  placed.reserve(requests.size());
  for (const api::RequestOutline& req : requests) {
    std::span<const std::string_view> folders;
    if (req.FolderPath) folders = *req.FolderPath;
    placed.push_back({req.RequestCollection, folders, req.Name});
  }
  return placed;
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
  std::vector<std::string_view> folders;
  std::string out;
  appendCollectionList(out, placesOf(requests, folders), escapeControls, nullptr);
  return out;
}

void printCollectionList(std::span<const api::Request> requests) {
  std::vector<std::string_view> folders;
  std::string out;
  appendCollectionList(out, placesOf(requests, folders), console::outIsTerminal(), writeOut);
  writeOut(out);
}

std::string formatCollectionList(std::span<const api::RequestOutline> requests,
                                 bool escapeControls) {
  std::string out;
  appendCollectionList(out, placesOf(requests), escapeControls, nullptr);
  return out;
}

void printCollectionList(std::span<const api::RequestOutline> requests) {
  std::string out;
  appendCollectionList(out, placesOf(requests), console::outIsTerminal(), writeOut);
  writeOut(out);
}

namespace {

void writeList(const std::function<void(std::string_view)>& write, std::span<const Placed> placed,
               bool escapeControls) {
  std::string out;
  const Drain drain = [&write](std::string& text) {
    write(text);
    text.clear();
  };
  appendCollectionList(out, placed, escapeControls, drain);
  drain(out);
}

}  // namespace

void writeCollectionList(const std::function<void(std::string_view)>& write,
                         std::span<const api::Request> requests, bool escapeControls) {
  std::vector<std::string_view> folders;
  writeList(write, placesOf(requests, folders), escapeControls);
}

void writeCollectionList(const std::function<void(std::string_view)>& write,
                         std::span<const api::RequestOutline> requests, bool escapeControls) {
  writeList(write, placesOf(requests), escapeControls);
}

}  // namespace kelvast::collections
