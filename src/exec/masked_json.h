// Masking a JSON body without building a value tree: the text is read once and written straight
// into the indented result; members come out sorted by name because each object's members are
// reordered in place, and only when they arrived out of order. The result is the same as reading
// the body into a json::Value, masking it and writing it indented, at a fraction of the memory,
// and at any depth of nesting (the value tree refuses the deepest).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvast::exec {

// The masked, indented form of text holding exactly one JSON value (surrounding white space
// allowed); none when the text is not such a value. Coloured, it carries the escape sequences
// that exec::TraceColourer would add to it as a trace's body, at no extra pass over the text.
std::optional<std::string> maskJSONText(std::string_view text, bool coloured = false);

}  // namespace kelvast::exec
