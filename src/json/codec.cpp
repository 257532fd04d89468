/*
 * Reads and writes the basic member types on which the record templates in the header build. Most
 * readers peek at one character to tell null, a value of the right type and a type error apart
 * before they consume anything. The writers append to the caller's string, and only values and
 * maps make use of depth and indent.
 */
#include "json/codec.h"

namespace kelvast::json::detail {

// Null is consumed without touching out, so a fresh record keeps its zero value.
Decoded decodeInto(Reader& r, std::string& out, int /*depth*/) {
  char c = r.peek();
  if (c == 'n') return r.readNull();
  if (c != '"') return std::unexpected(r.typeError("a string"));
  return r.readString(out);
}

Decoded decodeInto(Reader& r, std::string_view& out, int /*depth*/) {
  char c = r.peek();
  if (c == 'n') return r.readNull();
  if (c != '"') return std::unexpected(r.typeError("a string"));
  return r.readStringView(out);
}

Decoded decodeInto(Reader& r, int64_t& out, int /*depth*/) {
  char c = r.peek();
  if (c == 'n') return r.readNull();
  if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.typeError("an integer"));
  auto lit = r.readNumber();
  if (!lit) return std::unexpected(lit.error());
  int64_t v = 0;
  // The whole literal must be used up: "12" passes, "1.5" stops at the point, "1e3" stops at the
  // e, and 9223372036854775808 is out of range. All three are refused, and out is not written.
  auto [ptr, ec] = std::from_chars(lit->data(), lit->data() + lit->size(), v);
  if (ec != std::errc() || ptr != lit->data() + lit->size()) {
    // The path starts empty; callers put their member names and indexes in front as the error
    // travels up.
    return std::unexpected(
        DecodeError{"", "expected an integer, found the number " + std::string(*lit)});
  }
  out = v;
  return {};
}

Decoded decodeInto(Reader& r, bool& out, int /*depth*/) {
  char c = r.peek();
  if (c == 'n') return r.readNull();
  if (c != 't' && c != 'f') return std::unexpected(r.typeError("a boolean"));
  return r.readBool(out);
}

// Null needs no case of its own here: a Value can hold any JSON value.
Decoded decodeInto(Reader& r, Value& out, int depth) {
  return r.readValue(out, depth);
}

Decoded decodeInto(Reader& r, std::map<std::string, Value>& out, int depth) {
  char c = r.peek();
  if (c == 'n') {
    // Unlike the scalar readers, null empties the map.
    out.clear();
    return r.readNull();
  }
  if (c != '{') return std::unexpected(r.typeError("an object"));
  return r.forEachMember(
      [&](std::string_view key) -> Decoded {
        Value v;
        if (auto res = r.readValue(v, depth + 1); !res) return res;
        // Runs only once the value has been read in full. With {"a":1,"a":2} the second member
        // replaces the first, leaving 2.
        out.insert_or_assign(std::string(key), std::move(v));
        return {};
      },
      depth);
}

void encodeInto(std::string& out, const std::string& v, int, bool) {
  appendString(out, v);
}

void encodeInto(std::string& out, int64_t v, int, bool) {
  // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion cannot run
  // out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void encodeInto(std::string& out, bool v, int, bool) {
  out.append(v ? "true" : "false");
}

void encodeInto(std::string& out, const Value& v, int depth, bool indent) {
  if (indent) {
    appendValueIndented(out, v, depth);
  } else {
    appendValue(out, v);
  }
}

namespace {
// Serves both map types, as encodeInto is picked by the type of the mapped value. Members are
// indented one level deeper than the closing brace, and an empty map stays "{}" even when
// indenting.
template <class Map>
void encodeMap(std::string& out, const Map& m, int depth, bool indent) {
  if (m.empty()) {
    out.append("{}");
    return;
  }
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out.push_back(',');
    first = false;
    if (indent) appendNewlineIndent(out, depth + 1);
    appendString(out, k);
    out.append(indent ? ": " : ":");
    encodeInto(out, v, depth + 1, indent);
  }
  if (indent) appendNewlineIndent(out, depth);
  out.push_back('}');
}
}  // namespace

void encodeInto(std::string& out, const std::map<std::string, Value>& v, int depth, bool indent) {
  encodeMap(out, v, depth, indent);
}

void encodeInto(std::string& out, const std::map<std::string, std::string>& v, int depth,
                bool indent) {
  encodeMap(out, v, depth, indent);
}

}  // namespace kelvast::json::detail
