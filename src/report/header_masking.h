// What a response's header values show in a trace. Besides the values of sensitive names, a
// server can hand a credential back inside a URL (a redirect to /done?access_token=...) or as a
// parameter of an authentication challenge; those parts are masked as the request's own are.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace kelvast::report {

// A response header's value as text, masked: the whole value for a sensitive name; the URL of
// Location, Content-Location and Refresh as the request URL is; the parameters with sensitive
// names of WWW-Authenticate and Proxy-Authenticate. Strings inside a list or an object are
// masked the same way.
std::string maskResponseHeader(std::string_view name, const json::Value& value);

// One URL-valued header's text. Several fields of one name arrive joined by ", ", so the parts
// between those are masked as URLs too, as well as the whole: a secret stays hidden whichever
// way the value is read.
std::string maskHeaderURL(std::string_view value);

// A Refresh value, "<seconds>; url=<URL>" (the url= and the quotes around the URL optional),
// with its URL masked.
std::string maskRefresh(std::string_view value);

// An authentication challenge list, such as `Bearer realm="api", token="..."`, with the value
// of every parameter whose name is sensitive as a query parameter's masked, quoted as it was.
std::string maskChallenges(std::string_view value);

}  // namespace kelvast::report
