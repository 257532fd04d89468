// Hiding secrets in what a trace shows: header values, query parameters, form fields, body
// members and cookie headers whose names look sensitive become the mask.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/records.h"
#include "exchange/prepared_request.h"
#include "json/value.h"

namespace kelvast::report {

inline constexpr std::string_view kMask = "***";

// Name to text, as the trace prints header sections.
using TextMap = std::map<std::string, std::string>;

// Whether a header, form-field or JSON member name is sensitive.
bool isSensitiveKey(std::string_view name);
// Whether a query-parameter name is sensitive.
bool isSensitiveQueryKey(std::string_view name);

// The mask for a sensitive name, else the value unchanged.
std::string maskHeaderValue(std::string_view name, std::string_view value);

// The URL with every value of a sensitive query parameter and any password in its user info
// masked, and the query re-encoded in byte order of the names; the fragment as maskURLPairs
// leaves it. Text that is no URL reference comes back unchanged.
std::string maskURL(std::string_view url);

// A query or fragment as written, split at '&' and ';': the value of each name=value pair whose
// name, percent-decoded with '+' as a space, is a sensitive query-parameter name becomes the
// mask. Everything else, and text without such a pair, stays byte for byte.
std::string maskURLPairs(std::string_view pairs);

// A body that is one JSON value comes back masked and indented with sorted members; any other
// body has its name=value secrets masked in place.
std::string maskBodyString(std::string_view body);
// The same, telling whether the body was one JSON value; with colourJSON, a JSON body comes back
// with the escape sequences of a trace in colour (text comes back plain).
std::string maskBodyString(std::string_view body, bool& isJSON, bool colourJSON = false);
// The same with a JSON body's lines not indented (report::maskJSONLines), for a report that
// indents them as it prints them.
std::string maskBodyLines(std::string_view body, bool& isJSON, bool colourJSON = false);

// Members with sensitive names get the string mask, whatever they held; the rest is descended.
json::Value maskJSONValue(json::Value value);

// Form fields as name=value lines, in their order, sensitive values masked.
std::string renderKeyValueList(std::span<const exchange::Field> fields);

// The response's header values as text, masked by name and the URLs and challenges in them
// (report::maskResponseHeader); none for an absent or empty map.
std::optional<TextMap> normalizeResponseHeaders(
    const std::optional<std::map<std::string, json::Value>>& headers);

// The cookie headers (Set-Cookie, Cookie in any case) of a masked header map; none for an absent
// or empty map.
std::optional<TextMap> extractCookies(const std::optional<TextMap>& headers);

// The text form of a header value of any JSON type: numbers in shortest form (exponent notation
// outside 1e-4 .. 1e6), lists as [a b], objects as map[k:v] with sorted names, null as <nil>.
std::string headerValueText(const json::Value& value);

}  // namespace kelvast::report
