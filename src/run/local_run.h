// Sending a run payload from this machine: the decisions about method, headers, body and content
// type (shared with the trace, which repeats them) and the exchange itself.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "error.h"
#include "json/value.h"
#include "net/http.h"
#include "report/secret_values.h"
#include "run/substitute.h"

namespace kelvast::run {

// Header name to value after substitution; names exactly as typed, one entry per name.
using PreparedHeaders = std::map<std::string, std::string>;

struct PreparedBody {
  std::string body;
  std::string contentType;
};

// Sends the payload with placeholders replaced and captures the answer. Fails with
// "url is required" for a blank URL, otherwise only with the HTTP layer's error.
Result<api::RunResponse> runRequestLocal(const api::RunPayload& payload,
                                         const Variables& variables);
// The same, with the URL in a failure's message masked as the trace masks it: sensitive query
// parameters, a user-info password and the values of secret variables.
// progress, when given, is called now and then while the exchange is on its way.
Result<api::RunResponse> runRequestLocal(const api::RunPayload& payload, const Variables& variables,
                                         const report::SecretValues& secrets,
                                         std::function<void()> progress = {});

// Trimmed and upper-cased; anything but GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS is GET.
std::string normalizeMethod(std::string_view method);

// True for PUT, POST, PATCH and DELETE, in any letter case.
bool shouldSendBody(std::string_view method);

// Substitutes names and values, skips blank names; a later entry of the same name wins.
PreparedHeaders prepareHeaders(const api::List<api::Header>& headers, const Variables& variables);

// True when some prepared name equals name ignoring case.
bool hasHeader(const PreparedHeaders& headers, std::string_view name);

// A multipart form of the fields (blank names skipped) under a fresh random boundary.
Result<PreparedBody> buildFormDataBody(const api::List<api::KeyValue>& fields,
                                       const Variables& variables);
// The same with a given boundary.
PreparedBody buildFormDataBody(const api::List<api::KeyValue>& fields, const Variables& variables,
                               std::string_view boundary);

// name=value pairs, names in byte order, each name's values in list order, query-escaped.
PreparedBody buildURLEncodedBody(const api::List<api::KeyValue>& fields,
                                 const Variables& variables);

// What a run sends as its body, decided by method and body mode: nothing for methods without a
// body and for mode "none", the form fields, or the raw body for "raw" and every other mode.
enum class BodyKind { None, FormData, UrlEncoded, Raw };
BodyKind chooseBody(std::string_view method, std::string_view bodyMode);

// The content type of a raw body by its body type (trimmed, any case); JSON when unknown.
std::string defaultBodyContentType(std::string_view bodyType);

// Each field's values joined by ", "; none when the response had no field at all.
std::optional<std::map<std::string, json::Value>> flattenHeaders(
    const std::vector<net::HeaderField>& fields);

// The standard reason phrase of a status code; empty for codes without one.
std::string_view statusText(int code);

}  // namespace kelvast::run
