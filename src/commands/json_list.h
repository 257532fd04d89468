// The documents the list commands print with --json: one JSON value, indented by two spaces,
// with a final line feed. Keys come in a fixed order, so these are written member by member
// rather than through json::Value, whose objects are ordered by key.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace kelvast::commands {

// An indented JSON text written a value at a time. A long text is handed to drain in pieces as
// it grows, when a drain is given; finish hands on the rest.
class JsonText {
 public:
  using Drain = std::function<void(std::string_view)>;
  explicit JsonText(Drain drain = {}) : drain_(std::move(drain)) {}

  void openObject();
  void closeObject();
  void openArray();
  void closeArray();
  // The name of the next member; its value follows.
  void key(std::string_view name);
  void string(std::string_view value);
  void boolean(bool value);
  void member(std::string_view name, std::string_view value) {
    key(name);
    string(value);
  }
  void member(std::string_view name, bool value) {
    key(name);
    boolean(value);
  }
  // Ends the document with its line feed and hands on what the drain has not had yet.
  void finish();

  const std::string& text() const { return out_; }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);

  Drain drain_;
  std::string out_;
  std::vector<size_t> counts_;  // the members or elements written in each open container
  bool afterKey_ = false;
};

// [{"id", "name", "owner"}] in the given order; owner is whether userID owns the team.
std::string teamsJSON(const std::vector<api::Team>& teams, std::string_view userID);
// [{"id", "name", "default"}] in the given order, default as the workspace table decides it.
std::string workspacesJSON(const std::vector<api::Workspace>& workspaces,
                           std::string_view defaultID);
// [{"id", "name", "default"}] in the given order, default as the environment table decides it.
std::string environmentsJSON(const std::vector<api::Environment>& envs,
                             std::string_view defaultName);

struct FoundRequest {
  std::string path;
  std::string id;
};
// [{"path", "id"}] in the given order.
std::string foundJSON(std::span<const FoundRequest> found);

// {"collections": [...]}: each collection {"name", "folders", "requests"}, each folder the same,
// each request {"id", "name", "method", "path"}, path being the full path run-request takes.
// Collections, folders and requests come in the order of the collection tree; requests filed
// under one name at one level, which the tree shows once, each come here, in list order.
void writeCollectionsJSON(const JsonText::Drain& write, std::span<const api::Request> requests);

}  // namespace kelvast::commands
