#include "commands/json_list.h"

#include <algorithm>
#include <map>
#include <utility>

#include "collections/paths.h"
#include "json/writer.h"
#include "text/unicode.h"

namespace kelvast::commands {

namespace {

// A long document is handed on in pieces of about this size rather than held whole.
constexpr size_t kPiece = 64 << 10;

}  // namespace

void JsonText::beforeValue() {
  if (drain_ && out_.size() >= kPiece) {
    drain_(out_);
    out_.clear();
  }
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  json::appendNewlineIndent(out_, static_cast<int>(counts_.size()));
}

void JsonText::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  counts_.push_back(0);
}

void JsonText::close(char bracket) {
  const size_t written = counts_.back();
  counts_.pop_back();
  if (written > 0) json::appendNewlineIndent(out_, static_cast<int>(counts_.size()));
  out_.push_back(bracket);
}

void JsonText::openObject() {
  open('{');
}
void JsonText::closeObject() {
  close('}');
}
void JsonText::openArray() {
  open('[');
}
void JsonText::closeArray() {
  close(']');
}

void JsonText::key(std::string_view name) {
  beforeValue();
  json::appendString(out_, name);
  out_.append(": ");
  afterKey_ = true;
}

void JsonText::string(std::string_view value) {
  beforeValue();
  json::appendString(out_, value);
}

void JsonText::boolean(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
}

void JsonText::finish() {
  out_.push_back('\n');
  if (drain_) {
    drain_(out_);
    out_.clear();
  }
}

std::string teamsJSON(const std::vector<api::Team>& teams, std::string_view userID) {
  JsonText json;
  json.openArray();
  for (const api::Team& team : teams) {
    json.openObject();
    json.member("id", team.ID);
    json.member("name", team.Name);
    json.member("owner", team.Owner == userID);
    json.closeObject();
  }
  json.closeArray();
  json.finish();
  return json.text();
}

std::string workspacesJSON(const std::vector<api::Workspace>& workspaces,
                           std::string_view defaultID) {
  JsonText json;
  json.openArray();
  for (const api::Workspace& ws : workspaces) {
    json.openObject();
    json.member("id", ws.ID);
    json.member("name", ws.Name);
    json.member("default", !defaultID.empty() && ws.ID == defaultID);
    json.closeObject();
  }
  json.closeArray();
  json.finish();
  return json.text();
}

std::string environmentsJSON(const std::vector<api::Environment>& envs,
                             std::string_view defaultName) {
  JsonText json;
  json.openArray();
  for (const api::Environment& env : envs) {
    json.openObject();
    json.member("id", env.ID);
    json.member("name", env.Name);
    json.member("default", !defaultName.empty() && text::equalFold(env.Name, defaultName));
    json.closeObject();
  }
  json.closeArray();
  json.finish();
  return json.text();
}

std::string foundJSON(std::span<const FoundRequest> found) {
  JsonText json;
  json.openArray();
  for (const FoundRequest& f : found) {
    json.openObject();
    json.member("path", f.path);
    json.member("id", f.id);
    json.closeObject();
  }
  json.closeArray();
  json.finish();
  return json.text();
}

namespace {

// A request with what the tree's order compares, worked out once.
struct Filed {
  const api::Request* req;
  std::string collection;  // the collection's key
  std::span<const std::string> folders;
  std::vector<std::string> loweredFolders;
  std::string loweredName;
};

// Folders before requests at every level, each kind by lower-cased name and then byte order,
// as the tree prints them; requests of one name keep the list's order (the sort is stable).
bool treeOrder(const Filed& a, const Filed& b) {
  if (a.collection != b.collection) return a.collection < b.collection;
  for (size_t i = 0;; ++i) {
    const bool aFolder = i < a.folders.size();
    const bool bFolder = i < b.folders.size();
    if (aFolder && bFolder) {
      if (a.folders[i] == b.folders[i]) continue;
      if (a.loweredFolders[i] != b.loweredFolders[i])
        return a.loweredFolders[i] < b.loweredFolders[i];
      return a.folders[i] < b.folders[i];
    }
    if (aFolder != bFolder) return aFolder;
    if (a.loweredName != b.loweredName) return a.loweredName < b.loweredName;
    return a.req->Name < b.req->Name;
  }
}

// Writes the sorted requests as nested collections and folders, keeping the open levels on a
// stack of its own: a folder path from the service may be far deeper than the call stack.
class TreeWriter {
 public:
  explicit TreeWriter(JsonText& json) : json_(json) {}

  void add(const Filed& f, const std::string& collectionName) {
    if (levels_.empty() || f.collection != collection_) {
      closeDownTo(0);
      collection_ = f.collection;
      json_.openObject();
      json_.member("name", collectionName);
      levels_.push_back({});
    }
    size_t common = 0;
    while (common < open_.size() && common < f.folders.size() && open_[common] == f.folders[common])
      ++common;
    closeDownTo(common + 1);
    for (size_t i = common; i < f.folders.size(); ++i) {
      enter(Phase::Folders);
      json_.openObject();
      json_.member("name", f.folders[i]);
      levels_.push_back({});
      open_.push_back(f.folders[i]);
    }
    enter(Phase::Requests);
    json_.openObject();
    json_.member("id", f.req->ID);
    json_.member("name", f.req->Name);
    json_.member("method", f.req->Method);
    json_.member("path", collections::requestFullPath(*f.req));
    json_.closeObject();
  }

  void finish() { closeDownTo(0); }

 private:
  enum class Phase { None, Folders, Requests };
  struct Level {
    Phase phase = Phase::None;
  };

  // Moves the innermost level on to its folders or its requests, writing the arrays it passes.
  void enter(Phase want) {
    Phase& phase = levels_.back().phase;
    if (phase == want) return;
    if (phase == Phase::None) {
      json_.key("folders");
      json_.openArray();
      phase = Phase::Folders;
      if (want == Phase::Folders) return;
    }
    json_.closeArray();
    json_.key("requests");
    json_.openArray();
    phase = Phase::Requests;
  }

  // Closes levels until depth are open (the collection counts as one).
  void closeDownTo(size_t depth) {
    while (levels_.size() > depth) {
      enter(Phase::Requests);
      json_.closeArray();
      json_.closeObject();
      levels_.pop_back();
      if (!open_.empty() && levels_.size() <= open_.size()) open_.pop_back();
    }
  }

  JsonText& json_;
  std::string collection_;
  std::vector<Level> levels_;
  std::vector<std::string> open_;  // the folder names of the open levels below the collection
};

}  // namespace

void writeCollectionsJSON(const JsonText::Drain& write, std::span<const api::Request> requests) {
  static const std::vector<std::string> none;
  std::map<std::string, std::string> names;  // a collection's key -> the name shown
  std::vector<Filed> filed;
  filed.reserve(requests.size());
  for (const api::Request& req : requests) {
    Filed f{&req,
            collections::normalizeCollection(req.RequestCollection),
            req.FolderPath ? *req.FolderPath : none,
            {},
            text::toLower(req.Name)};
    f.loweredFolders.reserve(f.folders.size());
    for (const std::string& folder : f.folders)
      f.loweredFolders.push_back(text::toLower(folder));
    names.try_emplace(f.collection, collections::collectionDisplayName(req.RequestCollection));
    filed.push_back(std::move(f));
  }
  std::ranges::stable_sort(filed, treeOrder);

  JsonText json(write);
  json.openObject();
  json.key("collections");
  json.openArray();
  TreeWriter tree(json);
  for (const Filed& f : filed)
    tree.add(f, names[f.collection]);
  tree.finish();
  json.closeArray();
  json.closeObject();
  json.finish();
}

}  // namespace kelvast::commands
