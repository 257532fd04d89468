// URL references as the trace shows them, and the query-string form shared by URL-encoded bodies
// and masked URLs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvast::report {

// Query parameters: name to values in their order; names iterate in byte order.
using QueryParams = std::map<std::string, std::vector<std::string>>;

// Escapes a query component: ASCII letters, digits and -_.~ stay, space becomes '+', every other
// byte %XX with upper-case hex.
std::string queryEscape(std::string_view s);

// Every way s can be spelled in a URL this program writes back: as a query component (space as
// '+' and as %20; also as it reads back after a server's decoding when it holds '+' or %xx), and
// escaped as a path, user information, a host or a fragment. Duplicates are left in.
std::vector<std::string> urlSpellings(std::string_view s);

// Splits a query at '&' and each pair at its first '='; both halves are percent-decoded with '+'
// read as a space. Empty pairs, pairs with ';' and pairs with a bad escape are dropped.
QueryParams parseQuery(std::string_view query);

// name=value joined by '&', names in byte order, each name's values in order, all escaped.
std::string encodeQuery(const QueryParams& params);

// A parsed URL reference. Components are held decoded; the raw forms are kept where their
// spelling differs from the default escaping, so they come back as written.
struct URLReference {
  std::string scheme;  // lower case; empty for a relative reference
  std::string opaque;  // the rest of scheme:rest when rest does not start with '/'
  bool hasUser = false;
  std::string username;
  bool hasPassword = false;
  std::string password;
  std::string host;  // with the port
  std::string path;
  std::string rawPath;
  bool omitHost = false;    // scheme:/path, written back without "//"
  bool forceQuery = false;  // ended with a bare '?'
  std::string rawQuery;
  std::string fragment;
  std::string rawFragment;

  // The reference written back: scheme, "://", authority, escaped path, "?" query, "#" fragment.
  std::string toString() const;
};

// Parses text as a URL reference; no value when it cannot be parsed (control characters, a bad
// percent escape, an invalid host or port, a colon in a leading relative segment, ...).
std::optional<URLReference> parseURLReference(std::string_view text);

}  // namespace kelvast::report
