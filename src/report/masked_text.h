// Bodies that are not strictly one JSON value (two documents, a trailing comma, NaN, comments,
// a JSONP call, a byte-order mark, ...) and multipart forms: what still reads as a member or a
// form field with a sensitive name has its whole value masked, as the JSON road would mask it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvast::report {

// body with the value of every `"name": value` member whose name is sensitive replaced by "***"
// in quotes, and the content of every multipart part whose name="..." is sensitive replaced by
// ***; none when there is nothing to mask. A value is a string, a bracketed object or array
// (strings inside respected), or a bare word up to the next ',', '}', ']' or line end. Strings
// may hold raw line breaks; `//` and `/* */` comments outside strings are passed over.
std::optional<std::string> maskTextMembers(std::string_view body);

}  // namespace kelvast::report
