/*
 * Parses a JSONPath string into a list of segments and applies such a list to a JSON tree.
 * PathParser turns each dotted name or bracket group into one Segment holding one or more
 * selectors. select starts from the root and replaces its list of nodes once per segment, with
 * selectChildren doing the work for a single node and selector. Results are pointers into the
 * caller's tree, so that tree must outlive them and stay unchanged.
 */
#include "checks/jsonpath.h"

#include <algorithm>

#include "checks/string_escapes.h"
#include "text/unicode.h"

namespace kelvast::checks {

namespace {

// Integers beyond this could not be told apart in the double that a JSON number reads into.
constexpr int64_t kMaxExactInteger = (int64_t{1} << 53) - 1;

// A cursor for a single parse over a view of the text. Helpers are entered with i_ on the
// construct they read and leave it just past that construct when they succeed.
class PathParser {
 public:
  explicit PathParser(std::string_view text) : s_(text) {}

  // Adds one segment per round until the text ends. `$..items[0]` gives a descendant segment with
  // the name items, then a plain one with index 0; `$` alone gives no segments and stands for the
  // root.
  Result<Path> parse() {
    if (s_.empty() || s_[0] != '$') return error("a path starts with $", 0);
    i_ = 1;
    Path path;
    while (true) {
      skipBlanks();
      if (i_ == s_.size()) return path;
      Segment segment;
      // Has to be tested before the single dot, which would otherwise take the first dot and then
      // find no name at the second.
      if (s_.compare(i_, 2, "..") == 0) {
        segment.descendant = true;
        i_ += 2;
        if (peek() == '[') {
          if (auto r = bracketed(segment); !r) return failWith(r.error());
        } else if (auto r = dotted(segment, i_ - 2); !r) {
          return failWith(r.error());
        }
      } else if (peek() == '.') {
        ++i_;
        if (auto r = dotted(segment, i_ - 1); !r) return failWith(r.error());
      } else if (peek() == '[') {
        if (auto r = bracketed(segment); !r) return failWith(r.error());
      } else {
        return error("expected '.', '..' or '['", i_);
      }
      path.segments.push_back(std::move(segment));
    }
  }

 private:
  // Returns NUL at the end, so callers that must tell the end from a real character also compare
  // i_ with the size.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  // Blanks may stand between segments and around selectors in brackets, but not between a dot and
  // its name, as dotted does not skip them.
  void skipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  // Positions are counted in characters, as the user sees the path.
  std::unexpected<Error> error(std::string_view what, size_t at) const {
    size_t chars = 0;
    for (size_t j = 0; j < at && j < s_.size(); j += text::decodeRune(s_, j).width)
      ++chars;
    return fail(std::string(what) + " at character " + std::to_string(chars + 1) + " of the path");
  }

  // What may begin an unquoted name: ASCII letters, the underscore and characters beyond ASCII.
  // Digits are accepted only after the first character.
  static bool nameFirst(char32_t cp) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' ||
           (cp >= 0x80 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0x10FFFF);
  }

  // After '.' or '..': a name or '*'.
  Status dotted(Segment& segment, size_t dotAt) {
    if (peek() == '*') {
      ++i_;
      segment.selectors.push_back({.kind = Selector::Kind::Wildcard});
      return {};
    }
    size_t begin = i_;
    // Stops at the first character a name cannot hold without reporting it. In `$.a-b` the name is
    // a, and parse then refuses the hyphen; such a key has to be written `$['a-b']`.
    while (i_ < s_.size()) {
      text::Rune r = text::decodeRune(s_, i_);
      bool ok = r.valid && (nameFirst(r.cp) || (i_ > begin && r.cp >= '0' && r.cp <= '9'));
      if (!ok) break;
      i_ += r.width;
    }
    if (i_ == begin) {
      return error(
          "expected a name or '*' after '" + std::string(s_.substr(dotAt, begin - dotAt)) + "'",
          begin);
    }
    segment.selectors.push_back(
        {.kind = Selector::Kind::Name, .name = std::string(s_.substr(begin, i_ - begin))});
    return {};
  }

  // Collects comma-separated selectors into one segment, in the order written. A selector is
  // required after each comma, so `[]` and `[0,]` are errors.
  Status bracketed(Segment& segment) {
    ++i_;  // '['
    while (true) {
      skipBlanks();
      Selector selector;
      if (auto r = oneSelector(selector); !r) return r;
      segment.selectors.push_back(std::move(selector));
      skipBlanks();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return {};
      }
      if (i_ == s_.size()) return error("missing ']'", i_);
      return error("expected ',' or ']'", i_);
    }
  }

  // The first character settles names and wildcards. An integer may begin an index or a slice, so
  // it is read first and the colon after it decides: `[1:5:2]` gives start 1, end 5 and step 2.
  Status oneSelector(Selector& selector) {
    char c = peek();
    if (c == '\'' || c == '"') {
      selector.kind = Selector::Kind::Name;
      return quoted(selector.name);
    }
    if (c == '*') {
      ++i_;
      selector.kind = Selector::Kind::Wildcard;
      return {};
    }
    if (c == '?') return error("filter expressions are not supported", i_);
    std::optional<int64_t> first;
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto n = integer();
      if (!n) return failWith(n.error());
      first = *n;
    }
    skipBlanks();
    if (peek() != ':') {
      if (!first) {
        if (i_ == s_.size()) return error("missing ']'", i_);
        return error("expected a quoted name, an index, a slice or '*'", i_);
      }
      selector.kind = Selector::Kind::Index;
      selector.index = *first;
      return {};
    }
    selector.kind = Selector::Kind::Slice;
    // Stays unset when the slice begins with a colon. The default depends on the direction of the
    // step, so selectChildren fills it in.
    selector.start = first;
    ++i_;
    skipBlanks();
    if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
      auto n = integer();
      if (!n) return failWith(n.error());
      selector.end = *n;
      skipBlanks();
    }
    if (peek() == ':') {
      ++i_;
      skipBlanks();
      if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
        auto n = integer();
        if (!n) return failWith(n.error());
        selector.step = *n;
      }
    }
    return {};
  }

  // Callers make sure that a digit or a minus sign comes next, so missing digits can only mean a
  // lone minus.
  Result<int64_t> integer() {
    size_t begin = i_;
    bool negative = peek() == '-';
    if (negative) ++i_;
    size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
      ++i_;
    if (i_ == digits) return error("expected a digit after '-'", i_);
    std::string_view d = s_.substr(digits, i_ - digits);
    if (d.size() > 1 && d[0] == '0') return error("an integer has no leading zeros", begin);
    if (negative && d == "0") return error("-0 is not an integer here", begin);
    // Sixteen digits fit easily into 64 bits, so the loop below cannot overflow before the exact
    // limit is tested. That limit also leaves ample room for adding an index to an array's length.
    if (d.size() > 16) return error("integer out of range", begin);
    int64_t v = 0;
    for (char ch : d)
      v = v * 10 + (ch - '0');
    if (v > kMaxExactInteger) return error("integer out of range", begin);
    return negative ? -v : v;
  }

  // Reads without moving the cursor, so a possible second half of a surrogate pair can be tried
  // before it is consumed.
  std::optional<char32_t> hex4(size_t at) const {
    if (at + 4 > s_.size()) return std::nullopt;
    char32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = hexDigitValue(s_[at + k]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(h);
    }
    return v;
  }

  // Appends the decoded name to out. The character at the cursor, single or double quote, is the
  // one that must close the string.
  Status quoted(std::string& out) {
    char quote = s_[i_];
    size_t open = i_++;
    while (true) {
      if (i_ >= s_.size()) return error("unterminated string", open);
      char c = s_[i_];
      if (c == quote) {
        ++i_;
        return {};
      }
      if (static_cast<unsigned char>(c) < 0x20) return error("control character in a string", i_);
      if (c != '\\') {
        // Decodes whole characters, so malformed UTF-8 is refused here and does not become part of
        // a name.
        text::Rune r = text::decodeRune(s_, i_);
        if (!r.valid) return error("invalid UTF-8 in a string", i_);
        out.append(s_.substr(i_, r.width));
        i_ += r.width;
        continue;
      }
      size_t escape = i_++;
      char e = peek();
      ++i_;
      if (std::optional<char> plain = escapedCharacter(e)) {
        out += *plain;
        continue;
      }
      switch (e) {
        case '/':
          out += '/';
          break;
        case '\'':
        case '"':
          // Only the enclosing quote may be escaped; the other kind stands for itself and needs no
          // backslash.
          if (e != quote) return error("unknown escape", escape);
          out += e;
          break;
        case 'u': {
          auto high = hex4(i_);
          if (!high) return error("expected four hex digits after \\u", escape);
          i_ += 4;
          char32_t cp = *high;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone surrogate", escape);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            auto low = s_.compare(i_, 2, "\\u") == 0 ? hex4(i_ + 2) : std::nullopt;
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return error("lone surrogate", escape);
            i_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          text::appendRune(out, cp);
          break;
        }
        default:
          return error("unknown escape", escape);
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Appends the matches to out without clearing it, so results from several nodes can gather there.
// A selector that does not suit the node's type, such as an index on an object, selects nothing
// and is no error.
void selectChildren(const Selector& selector, const json::Value& node,
                    std::vector<const json::Value*>& out) {
  using Kind = Selector::Kind;
  switch (selector.kind) {
    case Kind::Name:
      if (node.kind() == json::Value::Kind::Object) {
        const auto& object = node.asObject();
        if (auto it = object.find(selector.name); it != object.end()) out.push_back(&it->second);
      }
      return;
    case Kind::Wildcard:
      if (node.kind() == json::Value::Kind::Object) {
        for (const auto& [key, value] : node.asObject())
          out.push_back(&value);
      } else if (node.kind() == json::Value::Kind::Array) {
        for (const auto& value : node.asArray())
          out.push_back(&value);
      }
      return;
    case Kind::Index: {
      if (node.kind() != json::Value::Kind::Array) return;
      const auto& array = node.asArray();
      auto n = static_cast<int64_t>(array.size());
      // Negative indexes count from the end: with three elements -1 becomes 2, while -4 becomes -1
      // and selects nothing.
      int64_t at = selector.index < 0 ? n + selector.index : selector.index;
      if (at >= 0 && at < n) out.push_back(&array[static_cast<size_t>(at)]);
      return;
    }
    case Kind::Slice: {
      // A step of zero selects nothing; the loops below would never advance with it.
      if (node.kind() != json::Value::Kind::Array || selector.step == 0) return;
      const auto& array = node.asArray();
      auto n = static_cast<int64_t>(array.size());
      int64_t step = selector.step;
      auto normal = [n](int64_t i) { return i >= 0 ? i : n + i; };
      int64_t start = selector.start ? normal(*selector.start) : (step > 0 ? 0 : n - 1);
      // The backward default is used as it stands, not passed through normal, and is later clamped
      // to -1 so that element 0 is included. For `[::-1]` on three elements start is 2 and end is
      // -4, clamped to -1, which visits 2, 1, 0. A written end of -1 would mean the last element
      // instead.
      int64_t end = selector.end ? normal(*selector.end) : (step > 0 ? n : -n - 1);
      if (step > 0) {
        // Clamping keeps each index inside the array: `[1:5:2]` on four elements runs from 1 up to
        // 4 and selects 1 and 3.
        int64_t lower = std::min(std::max(start, int64_t{0}), n);
        int64_t upper = std::min(std::max(end, int64_t{0}), n);
        for (int64_t i = lower; i < upper; i += step)
          out.push_back(&array[static_cast<size_t>(i)]);
      } else {
        int64_t upper = std::min(std::max(start, int64_t{-1}), n - 1);
        int64_t lower = std::min(std::max(end, int64_t{-1}), n - 1);
        for (int64_t i = upper; lower < i; i += step)
          out.push_back(&array[static_cast<size_t>(i)]);
      }
      return;
    }
  }
}

// The node and everything below it, each node before its children. An explicit stack, as a
// response nests as deep as the reader allows.
void descendants(const json::Value& node, std::vector<const json::Value*>& out) {
  std::vector<const json::Value*> stack{&node};
  std::vector<const json::Value*> children;
  while (!stack.empty()) {
    const json::Value* v = stack.back();
    stack.pop_back();
    out.push_back(v);
    children.clear();
    selectChildren({.kind = Selector::Kind::Wildcard}, *v, children);
    // Pushed in reverse, so the first child is popped first and the output keeps document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back(*it);
  }
}

}  // namespace

// True when the path can select at most one node, whatever the document: no descendant step,
// wildcard, slice or list of selectors. `$` has no segments and qualifies.
bool Path::singular() const {
  return std::ranges::all_of(segments, [](const Segment& s) {
    return !s.descendant && s.selectors.size() == 1 &&
           (s.selectors[0].kind == Selector::Kind::Name ||
            s.selectors[0].kind == Selector::Kind::Index);
  });
}

Result<Path> parsePath(std::string_view text) {
  return PathParser(text).parse();
}

// Applies the segments in turn. For `$..a` on {"a":{"a":1}} the visited nodes are the root, the
// inner object and 1, and the result is the inner object and 1. Duplicates are kept, so `$[0,0]`
// returns the same element twice.
std::vector<const json::Value*> select(const Path& path, const json::Value& root) {
  std::vector<const json::Value*> nodes{&root};
  std::vector<const json::Value*> next;
  std::vector<const json::Value*> visited;
  for (const Segment& segment : path.segments) {
    next.clear();
    for (const json::Value* node : nodes) {
      visited.clear();
      if (segment.descendant) {
        descendants(*node, visited);
      } else {
        visited.push_back(node);
      }
      for (const json::Value* v : visited) {
        for (const Selector& selector : segment.selectors)
          selectChildren(selector, *v, next);
      }
    }
    // The old list ends up in next and is cleared at the start of the following round, so both
    // buffers are reused. Once the list is empty it stays empty.
    nodes.swap(next);
  }
  return nodes;
}

}  // namespace kelvast::checks
