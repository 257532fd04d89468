// A JSON object written member by member, in the order added, indented as the project's writer
// indents: the readers of the run document and of the archive expect their own order, which the
// sorted json::Value would not keep.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/writer.h"

namespace kelvast::report {

class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) { out_.push_back('{'); }

  // The text to append the member's value to, after its name.
  std::string& member(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    json::appendNewlineIndent(out_, depth_ + 1);
    json::appendString(out_, name);
    out_.append(": ");
    return out_;
  }
  void string(std::string_view name, std::string_view value) {
    json::appendString(member(name), value);
  }
  void number(std::string_view name, double value) { json::appendNumber(member(name), value); }
  void close() {
    if (!first_) json::appendNewlineIndent(out_, depth_);
    out_.push_back('}');
  }
  // The depth of the members, for an object or array inside one.
  int depth() const { return depth_ + 1; }

 private:
  std::string& out_;
  int depth_;
  bool first_ = true;
};

// name/value pairs as an array of {"name", "value"} objects, in their order; "[]" for none.
inline void appendPairs(std::string& out, int depth,
                        std::span<const std::pair<std::string, std::string>> pairs) {
  if (pairs.empty()) {
    out.append("[]");
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out.push_back(',');
    first = false;
    json::appendNewlineIndent(out, depth + 1);
    ObjectWriter pair(out, depth + 1);
    pair.string("name", name);
    pair.string("value", value);
    pair.close();
  }
  json::appendNewlineIndent(out, depth);
  out.push_back(']');
}

}  // namespace kelvast::report
