// The service client: every exchange with the service goes through Do, which sends JSON with the
// bearer token and decodes the reply, or turns a failure reply into the service's message.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "api/transport.h"
#include "error.h"
#include "json/codec.h"
#include "net/http.h"

namespace kelvast::api {

inline constexpr std::chrono::milliseconds kRequestLimit{20000};

// A map body such as {"name": ...}; members are written in byte order of their keys.
using MapBody = std::map<std::string, std::string>;

class Client {
 public:
  // baseURL loses every trailing "/"; an empty token sends no Authorization header.
  static Client NewClient(std::string_view baseURL, std::string token,
                          std::chrono::milliseconds limit = kRequestLimit);
  // The same over another transport: a fake in tests.
  static Client NewClient(std::string_view baseURL, std::string token,
                          std::shared_ptr<Transport> transport,
                          std::chrono::milliseconds limit = kRequestLimit);

  const std::string& BaseURL() const { return baseURL_; }
  const std::string& Token() const { return token_; }

  // The bound on each later exchange.
  void SetLimit(std::chrono::milliseconds limit) { limit_ = limit; }
  std::chrono::milliseconds Limit() const { return limit_; }
  // One bound shared by every later exchange: each gets only the time that is left (its connect
  // included), and once none is left an exchange fails without being sent.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // One exchange: method and path (appended to the base address unchanged), an optional JSON
  // body. On a 2xx status returns the reply body; otherwise fails with the service's "message",
  // or "API error (<status>)", of kind Service (Unauthorized for a 401) with the status; a 404
  // carries its address for the command layer's "Resource not found" line.
  Result<std::string> Do(std::string_view method, std::string_view path,
                         const std::string* jsonBody);

  // Do with the payload encoded as compact JSON and the reply decoded into Out.
  template <class Out, class Payload>
  Result<Out> DoJSON(std::string_view method, std::string_view path, const Payload& payload) {
    std::string body = json::encode(payload);
    auto reply = Do(method, path, &body);
    if (!reply) return std::unexpected(reply.error());
    return decodeReply<Out>(*reply);
  }
  template <class Out>
  Result<Out> DoJSON(std::string_view method, std::string_view path) {
    auto reply = Do(method, path, nullptr);
    if (!reply) return std::unexpected(reply.error());
    return decodeReply<Out>(*reply);
  }
  // A reply that does not decode is the service's failure, not the user's.
  template <class Out>
  static Result<Out> decodeReply(std::string_view reply) {
    auto out = json::decode<Out>(reply);
    if (!out) out.error().kind = ErrorKind::Service;
    return out;
  }
  // Do for operations whose reply is not examined.
  template <class Payload>
  Status DoNoReply(std::string_view method, std::string_view path, const Payload& payload) {
    std::string body = json::encode(payload);
    auto reply = Do(method, path, &body);
    if (!reply) return std::unexpected(reply.error());
    return {};
  }
  Status DoNoReply(std::string_view method, std::string_view path) {
    auto reply = Do(method, path, nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
  }

  // Endpoint operations.
  Result<AuthResponse> Login(std::string_view email, std::string_view password);
  Result<AuthResponse> TokenLogin();
  Result<List<Team>> ListTeams();
  Result<Team> CreateTeam(std::string_view name);
  Result<Team> RenameTeam(std::string_view id, std::string_view name);
  Status DeleteTeam(std::string_view id);
  Status InviteMember(std::string_view teamID, std::string_view email);
  Status JoinTeam(std::string_view teamName, std::string_view joinKey);
  Result<List<Workspace>> ListWorkspaces();
  Result<Workspace> CreateWorkspace(std::string_view name);
  Result<Workspace> RenameWorkspace(std::string_view id, std::string_view name);
  Status DeleteWorkspace(std::string_view id);
  Result<List<Request>> ListRequests(std::string_view workspaceID);
  // The same list, read only for what the collection tree shows; a null reply lists nothing.
  Result<RequestListing> ListRequestOutlines(std::string_view workspaceID);
  Result<Request> CreateRequest(const Request& req);
  Result<Request> UpdateRequest(const Request& req);
  Status DeleteRequest(std::string_view id);
  // Uploads a collection file's content under its base name; content is released once the
  // request body holds it.
  Result<ImportResult> ImportPostmanCollection(std::string_view workspaceID,
                                               std::string_view fileName, std::string content);
  Result<Request> ImportCurlRequest(const json::Value::Object& payload);
  Result<List<Environment>> ListEnvironments(std::string_view workspaceID);
  Result<Environment> CreateEnvironment(const Environment& env);
  Result<Environment> UpdateEnvironment(const Environment& env);
  // progress, when given, is called now and then while the service runs the request.
  Result<RunResponse> RunRemote(const RunPayload& payload, std::function<void()> progress = {});

 private:
  Client(std::string baseURL, std::string token, std::shared_ptr<Transport> transport,
         std::chrono::milliseconds limit);

  net::Request newRequest(std::string_view method, std::string_view path,
                          const std::string* jsonBody) const;
  // Sends a prepared request and applies the failure convention; reportNotFound says whether a
  // 404's line is shown (the upload's is not).
  Result<std::string> exchange(net::Request request, bool reportNotFound);

  std::string baseURL_;
  std::string token_;
  std::shared_ptr<Transport> transport_;
  std::chrono::milliseconds limit_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The multipart body of a collection upload: the workspace field, then the file under its base
// name. Exposed for tests.
std::string buildCollectionUpload(std::string_view boundary, std::string_view workspaceID,
                                  std::string_view fileName, std::string_view content);

}  // namespace kelvast::api
