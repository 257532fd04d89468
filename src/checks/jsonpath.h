// JSONPath queries without filter expressions: the root $, then segments of names (.name,
// ['name']), indices ([n], negative from the end), wildcards (.*, [*]), slices ([a:b:c]), unions of
// those in one pair of brackets, and descendant segments (..name, ..*, ..[...]).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json/value.h"

namespace kelvast::checks {

struct Selector {
  enum class Kind { Name, Index, Wildcard, Slice };
  Kind kind = Kind::Name;
  std::string name{};
  int64_t index = 0;
  // A slice's bounds; absent ones are unset.
  std::optional<int64_t> start{};
  std::optional<int64_t> end{};
  int64_t step = 1;
};

struct Segment {
  bool descendant = false;
  std::vector<Selector> selectors;
};

struct Path {
  std::vector<Segment> segments;
  // True when the path can select at most one node: names and indices only, one per segment,
  // no descendants. Its query yields that node; any other yields the list of nodes.
  bool singular() const;
};

// What is wrong and where (a 1-based character position within the path).
Result<Path> parsePath(std::string_view text);

// The selected nodes in document order (members of an object in key order).
std::vector<const json::Value*> select(const Path& path, const json::Value& root);

}  // namespace kelvast::checks
