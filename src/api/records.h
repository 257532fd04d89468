// The records that travel between the program and the service. Each record's `fields` function
// lists its members in declared order with their JSON keys; the JSON reader and writer walk it,
// so order and keys live in this one place.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/value.h"

namespace kelvast::api {

// A list the service may leave unset (written null) or set (written as an array, possibly []).
template <class T>
using List = std::optional<std::vector<T>>;

struct User {
  std::string ID;
  std::string Email;
  std::string FullName;
  bool IsAdmin = false;
  bool IsBanned = false;
  bool IsVerified = false;
};
// The record is taken by non-const reference so that the same function can serve a reader that
// assigns members as well as a writer that reads them. A member added to a struct but not listed
// in its function is not visited.
template <class F>
void fields(User& r, F&& f) {
  f("id", r.ID);
  f("email", r.Email);
  f("fullName", r.FullName);
  f("isAdmin", r.IsAdmin);
  f("isBanned", r.IsBanned);
  // The key differs from the member name here; the key is what the service sees, so renaming the
  // member does not change the format.
  f("isEmailVerified", r.IsVerified);
}

struct AuthResponse {
  std::string Token;
  // Qualified because the member has the same name as its type; inside the struct a plain User
  // would clash with the member.
  api::User User;
  // Kept as a raw JSON value, so no particular shape is required of it.
  json::Value TokenScope;
};
template <class F>
void fields(AuthResponse& r, F&& f) {
  f("token", r.Token);
  f("user", r.User);
  f("tokenScope", r.TokenScope);
}

struct TeamMember {
  std::string Email;
  std::string JoinKey;
  // The optional tells a missing user apart from one whose members are all empty; test it before
  // use.
  std::optional<api::User> User;
  std::string JoinedAt;
};
template <class F>
void fields(TeamMember& r, F&& f) {
  f("email", r.Email);
  f("joinKey", r.JoinKey);
  f("user", r.User);
  f("joinedAt", r.JoinedAt);
}

struct Team {
  std::string ID;
  std::string Name;
  std::string Owner;
  // Unset and empty are different states, so test the optional before walking the vector.
  List<TeamMember> Members;
};
template <class F>
void fields(Team& r, F&& f) {
  // The identifier's key is "_id" here and in the workspace, environment and request records, but
  // "id" in User.
  f("_id", r.ID);
  f("name", r.Name);
  f("owner", r.Owner);
  f("members", r.Members);
}

struct Workspace {
  std::string ID;
  std::string Name;
  std::string Owner;
  List<std::string> SharedWith;
};
template <class F>
void fields(Workspace& r, F&& f) {
  f("_id", r.ID);
  f("name", r.Name);
  f("owner", r.Owner);
  f("sharedWith", r.SharedWith);
}

struct EnvironmentVariable {
  std::string Key;
  std::string Value;
  std::string Type;
  bool IsSecret = false;
  bool IsRevealed = false;
};
template <class F>
void fields(EnvironmentVariable& r, F&& f) {
  f("key", r.Key);
  f("value", r.Value);
  f("type", r.Type);
  f("isSecret", r.IsSecret);
  f("isRevealed", r.IsRevealed);
}

struct Environment {
  std::string ID;
  std::string Workspace;
  std::string Name;
  std::string Owner;
  bool IsPrivate = false;
  List<std::string> SharedWith;
  List<EnvironmentVariable> Variables;
};
template <class F>
void fields(Environment& r, F&& f) {
  f("_id", r.ID);
  f("workspace", r.Workspace);
  f("name", r.Name);
  f("owner", r.Owner);
  f("isPrivate", r.IsPrivate);
  f("sharedWith", r.SharedWith);
  f("variables", r.Variables);
}

struct Header {
  std::string Key;
  std::string Value;
  // Compares both members exactly, so "Accept" and "accept" count as different keys even though
  // HTTP ignores case in field names.
  bool operator==(const Header&) const = default;
};
template <class F>
void fields(Header& r, F&& f) {
  f("key", r.Key);
  f("value", r.Value);
}

// Has the same shape and keys as Header but is a type of its own, so a header list cannot be
// passed where form fields are expected.
struct KeyValue {
  std::string Key;
  std::string Value;
  bool operator==(const KeyValue&) const = default;
};
template <class F>
void fields(KeyValue& r, F&& f) {
  f("key", r.Key);
  f("value", r.Value);
}

struct Request {
  std::string ID;
  std::string Workspace;
  std::string Name;
  std::string URL;
  std::string Method;
  std::string RequestCollection;
  List<std::string> FolderPath;
  List<Header> Headers;
  std::string Body;
  std::string BodyMode;
  std::string BodyType;
  List<KeyValue> FormData;
  List<KeyValue> UrlEncoded;
  int64_t Order = 0;
};
// A saved request as the collection tree reads it: where it is filed and its name, as views into
// the reply; decoded only with an arena. Every other member is checked as Request checks it, so a
// reply that one of the two refuses the other refuses with the same message.
struct RequestOutline {
  [[no_unique_address]] json::Unread<std::string> ID;
  [[no_unique_address]] json::Unread<std::string> Workspace;
  std::string_view Name;
  [[no_unique_address]] json::Unread<std::string> URL;
  [[no_unique_address]] json::Unread<std::string> Method;
  std::string_view RequestCollection;
  std::optional<std::pmr::vector<std::string_view>> FolderPath;  // in the arena's memory
  [[no_unique_address]] json::Unread<List<Header>> Headers;
  [[no_unique_address]] json::Unread<std::string> Body;
  [[no_unique_address]] json::Unread<std::string> BodyMode;
  [[no_unique_address]] json::Unread<std::string> BodyType;
  [[no_unique_address]] json::Unread<List<KeyValue>> FormData;
  [[no_unique_address]] json::Unread<List<KeyValue>> UrlEncoded;
  [[no_unique_address]] json::Unread<int64_t> Order;
};

// One field list for both, so the two read the same keys.
template <class R, class F>
requires std::same_as<R, Request> || std::same_as<R, RequestOutline>
void fields(R& r, F&& f) {
  f("_id", r.ID);
  f("workspace", r.Workspace);
  f("name", r.Name);
  f("url", r.URL);
  f("method", r.Method);
  f("requestCollection", r.RequestCollection);
  f("folderPath", r.FolderPath);
  f("headers", r.Headers);
  f("body", r.Body);
  f("bodyMode", r.BodyMode);
  f("bodyType", r.BodyType);
  f("formData", r.FormData);
  f("urlEncoded", r.UrlEncoded);
  f("order", r.Order);
}

// The request list of a workspace for the collection tree. The views look into the reply and the
// arena held here, which stay where they are when the listing moves.
struct RequestListing {
  std::unique_ptr<const std::string> reply;
  json::Arena arena;
  std::vector<RequestOutline> requests;
};

// Carries the content of the request to run, with the same keys for it as Request, and adds a time
// limit and the identifiers of its surroundings. It has no name, folder path or order.
struct RunPayload {
  std::string URL;
  std::string Method;
  List<Header> Headers;
  std::string Body;
  std::string BodyMode;
  std::string BodyType;
  List<KeyValue> FormData;
  List<KeyValue> UrlEncoded;
  // Only data for the service. The exchange that carries this payload is bounded separately, by
  // the limit given to Client::NewClient.
  int64_t TimeoutMs = 0;
  std::string TeamID;
  std::string WorkspaceID;
  std::string EnvironmentID;
  std::string RequestID;
};
template <class F>
void fields(RunPayload& r, F&& f) {
  f("url", r.URL);
  f("method", r.Method);
  f("headers", r.Headers);
  f("body", r.Body);
  f("bodyMode", r.BodyMode);
  f("bodyType", r.BodyType);
  f("formData", r.FormData);
  f("urlEncoded", r.UrlEncoded);
  f("timeoutMs", r.TimeoutMs);
  f("teamId", r.TeamID);
  f("workspaceId", r.WorkspaceID);
  f("environmentId", r.EnvironmentID);
  f("requestId", r.RequestID);
}

struct RunResponse {
  int64_t Status = 0;
  std::string StatusText;
  // Header name to value of any JSON type; unset when the response had no header field.
  std::optional<std::map<std::string, json::Value>> Headers;
  std::string Body;
  int64_t DurationMs = 0;
  std::string Error;
};
template <class F>
void fields(RunResponse& r, F&& f) {
  f("status", r.Status);
  f("statusText", r.StatusText);
  f("headers", r.Headers);
  f("body", r.Body);
  f("durationMs", r.DurationMs);
  f("error", r.Error);
}

struct ImportResult {
  int64_t Imported = 0;
  std::string CollectionName;
};
template <class F>
void fields(ImportResult& r, F&& f) {
  f("imported", r.Imported);
  f("collectionName", r.CollectionName);
}

// The body that accompanies a failure status; only "message" is read.
struct APIErrorBody {
  // Stays empty when nothing fills it, and Client::exchange then makes up its own text, such as
  // "API error (502)" for status 502.
  std::string Message;
};
template <class F>
void fields(APIErrorBody& r, F&& f) {
  f("message", r.Message);
}

}  // namespace kelvast::api
