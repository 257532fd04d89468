// Records to and from JSON. A record is any type with a `fields(record, f)` function that calls
// f(key, member) for each member in declared order (see api/records.h).
//
// Reading: keys match exactly, else ignoring case (simple case folding); unknown keys are ignored;
// the later of two equal keys wins; null or a missing member leaves the zero value (null unsets a
// list or an optional record); a value of the wrong JSON type fails the whole decoding.
// Writing: every member in declared order; unset lists and absent records as null; maps sorted
// by key in byte order.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "text/unicode.h"

namespace kelvast::json {

template <class T>
concept Record = requires(T& t) {
  fields(t, [](const char*, auto&) {});
};

namespace detail {

// A field name of the record's field list, its length known without counting.
template <size_t N>
constexpr std::string_view fieldName(const char (&name)[N]) {
  return {name, N - 1};
}

inline void prefixPath(DecodeError& e, std::string_view segment) {
  if (e.syntax) return;
  if (e.path.empty()) {
    e.path = std::string(segment);
  } else if (e.path[0] == '[') {
    e.path = std::string(segment) + e.path;
  } else {
    e.path = std::string(segment) + "." + e.path;
  }
}

Decoded decodeInto(Reader& r, std::string& out, int depth);
Decoded decodeInto(Reader& r, int64_t& out, int depth);
Decoded decodeInto(Reader& r, bool& out, int depth);
Decoded decodeInto(Reader& r, Value& out, int depth);
Decoded decodeInto(Reader& r, std::map<std::string, Value>& out, int depth);

template <class T>
Decoded decodeInto(Reader& r, std::optional<std::vector<T>>& out, int depth);
template <Record T>
Decoded decodeInto(Reader& r, T& out, int depth);
template <class T>
Decoded decodeInto(Reader& r, std::optional<T>& out, int depth);

template <class T>
Decoded decodeInto(Reader& r, std::optional<std::vector<T>>& out, int depth) {
  char c = r.peek();
  if (c == 'n') {
    if (auto res = r.readNull(); !res) return res;
    out.reset();
    return {};
  }
  if (c != '[') return std::unexpected(r.typeError("an array"));
  out.emplace();
  return r.forEachElement(
      [&](size_t index) -> Decoded {
        out->emplace_back();
        auto res = decodeInto(r, out->back(), depth + 1);
        if (!res) {
          // Built by appending: GCC 12 warns falsely about "[" + std::string at -O2.
          std::string segment = "[";
          segment += std::to_string(index);
          segment += ']';
          prefixPath(res.error(), segment);
        }
        return res;
      },
      depth);
}

// An optional record or map: null makes it absent, anything else fills it.
template <class T>
Decoded decodeInto(Reader& r, std::optional<T>& out, int depth) {
  if (r.peek() == 'n') {
    if (auto res = r.readNull(); !res) return res;
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return decodeInto(r, *out, depth);
}

template <Record T>
Decoded decodeInto(Reader& r, T& out, int depth) {
  char c = r.peek();
  if (c == 'n') return r.readNull();
  if (c != '{') return std::unexpected(r.typeError("an object"));
  return r.forEachMember(
      [&](std::string_view key) -> Decoded {
        bool matched = false;
        Decoded res;
        auto tryField = [&](bool exact) {
          fields(out, [&](const auto& fieldText, auto& member) {
            if (matched) return;
            std::string_view name = fieldName(fieldText);
            if (exact ? key == name : text::equalFold(key, name)) {
              matched = true;
              res = decodeInto(r, member, depth + 1);
              if (!res) prefixPath(res.error(), name);
            }
          });
        };
        tryField(true);
        if (!matched) tryField(false);
        if (!matched) return r.skipValue(depth + 1);
        return res;
      },
      depth);
}

void encodeInto(std::string& out, const std::string& v, int depth, bool indent);
void encodeInto(std::string& out, int64_t v, int depth, bool indent);
void encodeInto(std::string& out, bool v, int depth, bool indent);
void encodeInto(std::string& out, const Value& v, int depth, bool indent);
void encodeInto(std::string& out, const std::map<std::string, Value>& v, int depth, bool indent);
void encodeInto(std::string& out, const std::map<std::string, std::string>& v, int depth,
                bool indent);

template <class T>
void encodeInto(std::string& out, const std::optional<std::vector<T>>& v, int depth, bool indent);
template <class T>
void encodeInto(std::string& out, const std::optional<T>& v, int depth, bool indent);
template <Record T>
void encodeInto(std::string& out, const T& v, int depth, bool indent);

template <class T>
void encodeInto(std::string& out, const std::optional<std::vector<T>>& v, int depth, bool indent) {
  if (!v) {
    out.append("null");
    return;
  }
  if (v->empty()) {
    out.append("[]");
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const T& e : *v) {
    if (!first) out.push_back(',');
    first = false;
    if (indent) appendNewlineIndent(out, depth + 1);
    encodeInto(out, e, depth + 1, indent);
  }
  if (indent) appendNewlineIndent(out, depth);
  out.push_back(']');
}

template <class T>
void encodeInto(std::string& out, const std::optional<T>& v, int depth, bool indent) {
  if (!v) {
    out.append("null");
    return;
  }
  encodeInto(out, *v, depth, indent);
}

template <Record T>
void encodeInto(std::string& out, const T& v, int depth, bool indent) {
  out.push_back('{');
  bool first = true;
  // The field list takes a mutable record so one list serves reading and writing; nothing here
  // writes through it.
  fields(const_cast<T&>(v), [&](const char* name, const auto& member) {
    if (!first) out.push_back(',');
    first = false;
    if (indent) appendNewlineIndent(out, depth + 1);
    appendString(out, name);
    out.append(indent ? ": " : ":");
    encodeInto(out, member, depth + 1, indent);
  });
  if (indent && !first) appendNewlineIndent(out, depth);
  out.push_back('}');
}

}  // namespace detail

// Decodes text holding exactly one JSON value into a fresh T.
template <class T>
Result<T> decode(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("invalid JSON: byte-order mark at the start of the input");
  }
  Reader reader(text);
  T out{};
  if (auto r = detail::decodeInto(reader, out, 0); !r) return fail(r.error().message());
  if (auto r = reader.expectEnd(); !r) return fail(r.error().message());
  return out;
}

// Compact JSON, as sent to the service.
template <class T>
std::string encode(const T& value) {
  std::string out;
  detail::encodeInto(out, value, 0, false);
  return out;
}

// Indented by two spaces, no final line feed, as in the configuration file.
template <class T>
std::string encodeIndented(const T& value) {
  std::string out;
  detail::encodeInto(out, value, 0, true);
  return out;
}

}  // namespace kelvast::json
