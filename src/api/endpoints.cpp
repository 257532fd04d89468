// One operation per service endpoint: method, path, body and reply as the service defines them.
// Identifiers go into paths unescaped: they are the service's own, just read from it.
#include <string>

#include "api/client.h"
#include "net/random.h"
#include "os/memory.h"

namespace kelvast::api {
namespace {

// Reserving the summed length first means one allocation at most. The third piece defaults to
// empty, so the same helper builds "/api/teams/42" from two pieces and "/api/teams/42/members"
// from three.
std::string cat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

// The name as a quoted-string parameter value: quote and backslash escaped; CR and LF written as
// %0D and %0A so a file name cannot break out of its header line.
std::string escapeFileName(std::string_view name) {
  // A name such as a"b\c comes out as a\"b\\c. Bytes outside the four cases, UTF-8 sequences
  // included, pass through unchanged.
  std::string out;
  for (char c : name) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<AuthResponse> Client::Login(std::string_view email, std::string_view password) {
  return DoJSON<AuthResponse>(
      "POST", "/api/auth/login",
      MapBody{{"email", std::string(email)}, {"password", std::string(password)}});
}

// The bearer token held by the client is the only credential here, so it must be set when the
// client is made.
Result<AuthResponse> Client::TokenLogin() {
  return DoJSON<AuthResponse>("GET", "/api/auth/token-login");
}

// Success has two forms: a set list, possibly with no elements, or an unset one when the service
// writes null. Callers must test both the Result and the List before walking the teams.
Result<List<Team>> Client::ListTeams() {
  return DoJSON<List<Team>>("GET", "/api/teams");
}

Result<Team> Client::CreateTeam(std::string_view name) {
  return DoJSON<Team>("POST", "/api/teams", MapBody{{"name", std::string(name)}});
}

Result<Team> Client::RenameTeam(std::string_view id, std::string_view name) {
  return DoJSON<Team>("PUT", cat("/api/teams/", id), MapBody{{"name", std::string(name)}});
}

// Only the status decides success: DoNoReply never decodes the body, so an empty or non-JSON reply
// does no harm.
Status Client::DeleteTeam(std::string_view id) {
  return DoNoReply("DELETE", cat("/api/teams/", id));
}

Status Client::InviteMember(std::string_view teamID, std::string_view email) {
  return DoNoReply("POST", cat("/api/teams/", teamID, "/members"),
                   MapBody{{"email", std::string(email)}});
}

// The team is found by its name, not its identifier, because someone joining has only the
// invitation.
Status Client::JoinTeam(std::string_view teamName, std::string_view joinKey) {
  return DoNoReply("POST", "/api/teams/join",
                   MapBody{{"joinKey", std::string(joinKey)}, {"teamName", std::string(teamName)}});
}

Result<List<Workspace>> Client::ListWorkspaces() {
  return DoJSON<List<Workspace>>("GET", "/api/workspaces");
}

Result<Workspace> Client::CreateWorkspace(std::string_view name) {
  return DoJSON<Workspace>("POST", "/api/workspaces", MapBody{{"name", std::string(name)}});
}

Result<Workspace> Client::RenameWorkspace(std::string_view id, std::string_view name) {
  return DoJSON<Workspace>("PUT", cat("/api/workspaces/", id),
                           MapBody{{"name", std::string(name)}});
}

Status Client::DeleteWorkspace(std::string_view id) {
  return DoNoReply("DELETE", cat("/api/workspaces/", id));
}

Result<List<Request>> Client::ListRequests(std::string_view workspaceID) {
  return DoJSON<List<Request>>("GET", cat("/api/requests?workspaceId=", workspaceID));
}

// Uses Do instead of DoJSON because the outlines are views into the reply text. DoJSON would drop
// that text on return and leave the views dangling.
Result<RequestListing> Client::ListRequestOutlines(std::string_view workspaceID) {
  auto reply = Do("GET", cat("/api/requests?workspaceId=", workspaceID), nullptr);
  if (!reply) return std::unexpected(reply.error());
  RequestListing listing;
  // The string goes to its final heap address before anything is decoded. A short string keeps its
  // characters inside the object, so moving the string itself later would invalidate the views;
  // moving the unique_ptr does not.
  listing.reply = std::make_unique<const std::string>(std::move(*reply));
  // Room for a request per 200 bytes, more than most lists need: capacity never written costs
  // no memory, and growing would copy every outline read so far into fresh pages. The folder
  // lists, a few views per request, take far less than a third of the reply's size.
  listing.arena.reserve(listing.reply->size() / 3);
  // The list starts out set so that room can be reserved in its vector; a null reply unsets it
  // again during decoding.
  List<RequestOutline> listed;
  auto& outlines = listed.emplace();
  outlines.reserve(listing.reply->size() / 200);
  // This must follow reserve, which allocates the block, and precede decoding, which writes to it.
  // A 1,000,000-byte reply gives room for 5,000 outlines.
  os::adviseLargeWrite(reinterpret_cast<char*>(outlines.data()),
                       outlines.capacity() * sizeof(RequestOutline));
  if (auto decoded = json::decodeOver(*listing.reply, listed, &listing.arena); !decoded) {
    // This path bypasses decodeReply, so it marks a malformed reply as the service's failure
    // itself.
    decoded.error().kind = ErrorKind::Service;
    return std::unexpected(decoded.error());
  }
  // Moving the vector hands over its buffer; the views inside still point at the reply and the
  // arena, which the listing owns as well.
  if (listed) listing.requests = std::move(*listed);
  return listing;
}

Result<Request> Client::CreateRequest(const Request& req) {
  return DoJSON<Request>("POST", "/api/requests", req);
}

// The identifier travels twice, in the path and as "_id" in the body, so req.ID must be set before
// the call.
Result<Request> Client::UpdateRequest(const Request& req) {
  return DoJSON<Request>("PUT", cat("/api/requests/", req.ID), req);
}

Status Client::DeleteRequest(std::string_view id) {
  return DoNoReply("DELETE", cat("/api/requests/", id));
}

Result<Request> Client::ImportCurlRequest(const json::Value::Object& payload) {
  return DoJSON<Request>("POST", "/api/requests/import/curl", payload);
}

Result<List<Environment>> Client::ListEnvironments(std::string_view workspaceID) {
  return DoJSON<List<Environment>>("GET", cat("/api/environments?workspaceId=", workspaceID));
}

Result<Environment> Client::CreateEnvironment(const Environment& env) {
  return DoJSON<Environment>("POST", "/api/environments", env);
}

Result<Environment> Client::UpdateEnvironment(const Environment& env) {
  return DoJSON<Environment>("PUT", cat("/api/environments/", env.ID), env);
}

// Follows the steps of DoJSON by hand because Do has no way to pass a progress callback. Success
// means the service answered with a 2xx status; the outcome of the request it ran is in the
// response's own Status and Error.
Result<RunResponse> Client::RunRemote(const RunPayload& payload, std::function<void()> progress) {
  std::string body = json::encode(payload);
  net::Request req = newRequest("POST", "/api/run", &body);
  req.progress = std::move(progress);
  auto reply = exchange(std::move(req), true);
  if (!reply) return std::unexpected(reply.error());
  return decodeReply<RunResponse>(*reply);
}

// Lays out two parts, each opened by "--" and the boundary. The content is copied without a search
// for the boundary, so the caller must supply one that does not occur in it.
std::string buildCollectionUpload(std::string_view boundary, std::string_view workspaceID,
                                  std::string_view fileName, std::string_view content) {
  std::string body;
  // The boundary is written three times and the fixed text takes 170 bytes; the rest of the
  // allowance covers characters added by escaping. A longer escaped name only costs a
  // reallocation.
  body.reserve(content.size() + workspaceID.size() + fileName.size() + 4 * boundary.size() + 256);
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"workspace\"\r\n\r\n");
  body.append(workspaceID);
  // In multipart bodies the line break before a boundary belongs to the boundary, so the workspace
  // value does not gain a trailing CRLF.
  body.append("\r\n--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
      .append(escapeFileName(fileName))
      .append("\"\r\n");
  body.append("Content-Type: application/octet-stream\r\n\r\n");
  body.append(content);
  // The "--" after the boundary marks the end of the whole body, not another part.
  body.append("\r\n--").append(boundary).append("--\r\n");
  return body;
}

Result<ImportResult> Client::ImportPostmanCollection(std::string_view workspaceID,
                                                     std::string_view fileName,
                                                     std::string content) {
  // Made first, so a failure to produce a boundary returns before any copy of the content is made.
  auto boundary = net::newMultipartBoundary();
  if (!boundary) return std::unexpected(boundary.error());

  net::Request req;
  req.method = "POST";
  req.url = baseURL_ + "/api/requests/import/collection";
  // The header carries the bare boundary; the leading "--" appears only in the body. Both must
  // come from the same string or the parts cannot be found.
  req.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + *boundary);
  req.body = buildCollectionUpload(*boundary, workspaceID, fileName, content);
  // Swapping with an empty string gives the memory back, which clear() need not do. Without it a
  // large file would be held twice throughout the upload.
  std::string().swap(content);
  req.hasBody = true;
  auto reply = exchange(std::move(req), false);
  if (!reply) return std::unexpected(reply.error());
  return decodeReply<ImportResult>(*reply);
}

}  // namespace kelvast::api
