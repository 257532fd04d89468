#include "collections/tree.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <memory_resource>
#include <utility>

#include "collections/paths.h"
#include "console.h"
#include "os/memory.h"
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

// A request's place as four integers, for collections filed at most kKeyDepth folders deep: the
// rank of each folder, 32 bits each and two to a word, then a mark above every rank (a folder
// comes before a name at one level), then the first sixteen lower-cased bytes of the name. Keys
// order as the whole comparison does; only requests whose keys are equal are compared in full.
constexpr size_t kKeyDepth = 3;
constexpr uint32_t kNameMark = ~uint32_t{0};
struct SortKey {
  uint64_t words[4];
  uint32_t request;
};

// The tree of every collection comes from one sort of its requests by their whole place (at each
// level a folder before a request, each by lower-cased name, then bytes): the requests of a
// folder end up next to each other, in the order in which the lines are drawn. Requests are
// known by their index in the list; the records themselves are read once, while they are added.
class CollectionListing {
 public:
  explicit CollectionListing(size_t requests)
      : blockSize_(requests * kBytesPerRequest),
        block_(std::make_unique_for_overwrite<char[]>(blockSize_)),
        memory_(block_.get(), blockSize_),
        folderPath_(&memory_),
        firstFolder_(&memory_),
        names_(&memory_) {
    os::adviseLargeWrite(block_.get(), blockSize_);
    firstFolder_.reserve(requests + 1);
    firstFolder_.push_back(0);
    names_.reserve(requests);
  }

  // The next folder of the request being added, from the top down.
  void folder(std::string_view name) {
    auto [id, added] = folderIDs_.find(name);
    if (added) folderNames_.push_back(sortName(name, pool_));
    folderPath_.push_back(id);
  }

  // Ends the request being added, after its folders.
  void request(std::string_view collection, std::string_view name) {
    const auto index = static_cast<uint32_t>(names_.size());
    auto [spelling, isNew] = spellings_.find(collection);
    if (isNew) {
      auto [key, added] = byKey_.try_emplace(normalizeCollection(collection),
                                             static_cast<uint32_t>(collections_.size()));
      if (added) {
        collections_.push_back(
            {collectionDisplayName(collection), std::pmr::vector<uint32_t>(&memory_)});
      }
      collectionOfSpelling_.push_back(key->second);
    }
    collections_[collectionOfSpelling_[spelling]].members.push_back(index);
    firstFolder_.push_back(folderPath_.size());
    names_.push_back(sortName(name, pool_));
  }

  void append(std::string& out, bool escapeControls, const Drain& drain);

 private:
  struct Collection {
    std::string displayName;
    std::pmr::vector<uint32_t> members;
  };
  // What the vectors by request take per request, their growth included: one block for them
  // all, which a large listing fills with large pages, and no page of it given back until the
  // drawing is done.
  static constexpr size_t kBytesPerRequest = 96;

  const uint32_t* foldersOf(uint32_t request) const {
    return folderPath_.data() + firstFolder_[request];
  }
  size_t depthOf(uint32_t request) const {
    return firstFolder_[request + 1] - firstFolder_[request];
  }
  void rankFolders();
  template <class Before>
  void sortMembers(std::pmr::vector<uint32_t>& members, std::vector<SortKey>& keys,
                   const Before& before) const;

  size_t blockSize_;
  std::unique_ptr<char[]> block_;
  std::pmr::monotonic_buffer_resource memory_;
  std::vector<Collection> collections_;
  // Keyed by collection key, the lower-cased display name: iterating it is the order in which
  // collections are printed. Each spelling of a collection name is normalised once.
  std::map<std::string, uint32_t> byKey_;
  SpellingIndex spellings_;
  std::vector<uint32_t> collectionOfSpelling_;
  TextPool pool_;
  // Folder names repeat from request to request: each spelling is ordered once, and a folder is
  // then its rank among them. A request's own name is compared as it is.
  SpellingIndex folderIDs_;
  std::vector<SortName> folderNames_;      // by identifier
  std::vector<uint32_t> byRank_;           // folder identifiers in order
  std::pmr::vector<uint32_t> folderPath_;  // every request's folders, as identifiers, then ranks
  std::pmr::vector<size_t> firstFolder_;   // by request, and one past the last
  std::pmr::vector<SortName> names_;       // by request
};

template <class Before>
void CollectionListing::sortMembers(std::pmr::vector<uint32_t>& members, std::vector<SortKey>& keys,
                                    const Before& before) const {
  size_t deepest = 0;
  for (uint32_t m : members)
    deepest = std::max(deepest, depthOf(m));
  if (deepest > kKeyDepth) {
    std::ranges::sort(members, before);
    return;
  }
  keys.resize(members.size());
  for (size_t k = 0; k < members.size(); ++k) {
    const uint32_t m = members[k];
    const uint32_t* folders = foldersOf(m);
    const size_t depth = depthOf(m);
    uint32_t places[kKeyDepth + 1] = {};
    std::copy(folders, folders + depth, places);
    places[depth] = kNameMark;
    SortKey& key = keys[k];
    key.words[0] = uint64_t{places[0]} << 32 | places[1];
    key.words[1] = uint64_t{places[2]} << 32 | places[3];
    key.words[2] = names_[m].head[0];
    key.words[3] = names_[m].head[1];
    key.request = m;
  }
  std::ranges::sort(keys, [&](const SortKey& a, const SortKey& b) {
    for (size_t w = 0; w < 4; ++w) {
      if (a.words[w] != b.words[w]) return a.words[w] < b.words[w];
    }
    return before(a.request, b.request);
  });
  for (size_t k = 0; k < members.size(); ++k)
    members[k] = keys[k].request;
}

void CollectionListing::rankFolders() {
  byRank_.resize(folderNames_.size());
  for (uint32_t id = 0; id < byRank_.size(); ++id)
    byRank_[id] = id;
  std::ranges::sort(byRank_, [&](uint32_t a, uint32_t b) {
    return compareNames(folderNames_[a], folderNames_[b]) < 0;
  });
  std::vector<uint32_t> rank(folderNames_.size());
  for (uint32_t r = 0; r < byRank_.size(); ++r)
    rank[byRank_[r]] = r;
  for (uint32_t& folder : folderPath_)
    folder = rank[folder];
}

void CollectionListing::append(std::string& out, bool escapeControls, const Drain& drain) {
  rankFolders();
  auto before = [&](uint32_t a, uint32_t b) {
    const uint32_t* x = foldersOf(a);
    const uint32_t* y = foldersOf(b);
    const size_t depthA = depthOf(a);
    const size_t depthB = depthOf(b);
    const size_t shared = std::min(depthA, depthB);
    for (size_t level = 0; level < shared; ++level) {
      if (x[level] != y[level]) return x[level] < y[level];
    }
    // Where one is filed deeper, it has a folder at the level where the other has its name.
    if (depthA != depthB) return depthA > depthB;
    return compareNames(names_[a], names_[b]) < 0;
  };

  std::vector<Line> lines;
  std::vector<char> laterSibling;  // by depth, while the lines are walked backwards
  std::string linePrefix;
  std::vector<SortKey> keys;
  bool first = true;
  for (const auto& [key, index] : byKey_) {
    Collection& collection = collections_[index];
    sortMembers(collection.members, keys, before);

    lines.clear();
    bool any = false;
    uint32_t previous = 0;
    for (uint32_t i : collection.members) {
      const uint32_t* now = foldersOf(i);
      const size_t depth = depthOf(i);
      size_t shared = 0;
      if (any) {
        const size_t most = std::min(depthOf(previous), depth);
        const uint32_t* was = foldersOf(previous);
        while (shared < most && was[shared] == now[shared])
          ++shared;
        // A name filed twice at one place shows once.
        if (shared == depth && shared == depthOf(previous) &&
            names_[previous].name == names_[i].name) {
          continue;
        }
      }
      for (size_t level = shared; level < depth; ++level)
        lines.push_back({folderNames_[byRank_[now[level]]].name, level, true, false});
      lines.push_back({names_[i].name, depth, false, false});
      any = true;
      previous = i;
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

// Full records and outlines alike: the place of each, read once.
template <class R>
void appendCollectionList(std::string& out, std::span<const R> requests, bool escapeControls,
                          const Drain& drain) {
  CollectionListing listing(requests.size());
  for (const R& req : requests) {
    if (req.FolderPath) {
      for (std::string_view folder : *req.FolderPath)
        listing.folder(folder);
    }
    listing.request(req.RequestCollection, req.Name);
  }
  listing.append(out, escapeControls, drain);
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

std::string formatCollectionList(std::span<const api::RequestOutline> requests,
                                 bool escapeControls) {
  std::string out;
  appendCollectionList(out, requests, escapeControls, nullptr);
  return out;
}

void printCollectionList(std::span<const api::RequestOutline> requests) {
  std::string out;
  appendCollectionList(out, requests, console::outIsTerminal(), writeOut);
  writeOut(out);
}

namespace {

template <class R>
void writeList(const std::function<void(std::string_view)>& write, std::span<const R> requests,
               bool escapeControls) {
  std::string out;
  const Drain drain = [&write](std::string& text) {
    write(text);
    text.clear();
  };
  appendCollectionList(out, requests, escapeControls, drain);
  drain(out);
}

}  // namespace

void writeCollectionList(const std::function<void(std::string_view)>& write,
                         std::span<const api::Request> requests, bool escapeControls) {
  writeList(write, requests, escapeControls);
}

void writeCollectionList(const std::function<void(std::string_view)>& write,
                         std::span<const api::RequestOutline> requests, bool escapeControls) {
  writeList(write, requests, escapeControls);
}

}  // namespace kelvast::collections
