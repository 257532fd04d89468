// Records to and from JSON. A record is any type with a `fields(record, f)` function that calls
// f(key, member) for each member in declared order (see api/records.h).
//
// Reading: keys match exactly, else ignoring case (simple case folding); unknown keys are ignored;
// the later of two equal keys wins; null or a missing member leaves the zero value (null unsets a
// list or an optional record); a value of the wrong JSON type fails the whole decoding.
// Writing: every member in declared order; unset lists and absent records as null; maps sorted
// by key in byte order.
//
// A reader that needs only some members of a record has a record of its own, with the other
// members as Unread<T>: those are checked as a T would be (so a reply fails the same way) and
// dropped. Strings it keeps may be std::string_view members, read into the input or into the
// decoding's arena (decode with an Arena).
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory_resource>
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

inline void prefixIndex(DecodeError& e, size_t index) {
  // Built by appending: GCC 12 warns falsely about "[" + std::string at -O2.
  std::string segment = "[";
  segment += std::to_string(index);
  segment += ']';
  prefixPath(e, segment);
}

// The field names of a record type, in declared order, for finding a member name's field without
// comparing it with every name: most names differ from all but one field in length or first byte.
template <Record T>
class FieldTable {
 public:
  static const FieldTable& of() {
    static const FieldTable table;
    return table;
  }
  static constexpr size_t kNone = ~size_t{0};

  // The field whose name equals key, else the first whose name equals it ignoring case.
  size_t find(std::string_view key) const {
    if (!key.empty()) {
      const uint32_t tag = tagOf(key);
      for (size_t i = 0; i < names_.size(); ++i) {
        if (tags_[i] == tag &&
            std::memcmp(names_[i].data() + 1, key.data() + 1, key.size() - 1) == 0)
          return i;
      }
    }
    for (size_t i = 0; i < names_.size(); ++i) {
      if (text::equalFold(key, names_[i])) return i;
    }
    return kNone;
  }
  std::string_view name(size_t i) const { return names_[i]; }

 private:
  FieldTable() {
    static T shape{};
    fields(shape, [&](const auto& fieldText, auto&) {
      names_.push_back(fieldName(fieldText));
      tags_.push_back(tagOf(names_.back()));
    });
  }
  // Length and first byte; the length of a name is far below 2^24.
  static uint32_t tagOf(std::string_view name) {
    return static_cast<uint32_t>(name.size()) << 8 | static_cast<unsigned char>(name[0]);
  }

  std::vector<std::string_view> names_;
  std::vector<uint32_t> tags_;
};

// Reads the members of the object at the cursor into r's fields (through read(member), which says
// how a member is taken). Members that come in declared order, named exactly, go straight to
// their field; from the first that does not, the table finds each member's field.
template <Record T, class Read>
Decoded readMembers(Reader& r, T& out, int depth, Read&& read) {
  const Reader::Opened opened = r.openObject(depth);
  if (opened == Reader::Opened::Empty) return {};
  if (opened == Reader::Opened::Fault) {
    auto empty = r.beginObject(depth);
    if (!empty) return std::unexpected(empty.error());
    if (*empty) return {};
  }
  Decoded res;
  bool open = true;  // members remain, and the walk in order still finds them
  fields(out, [&](const auto& fieldText, auto& member) {
    if (!open || !r.takeName(fieldText)) return;
    // Results are moved only on failure: a Decoded is large.
    if (auto colon = r.expectChar(':'); !colon) {
      res = std::move(colon);
      open = false;
      return;
    }
    if (auto got = read(member); !got) {
      prefixPath(got.error(), fieldName(fieldText));
      res = std::move(got);
      open = false;
      return;
    }
    const Reader::Next next = r.endMember();
    if (next == Reader::Next::Member) return;
    if (next == Reader::Next::Fault) res = std::unexpected(r.endMemberError());
    open = false;
  });
  if (!open) return res;
  const auto& table = FieldTable<T>::of();
  return r.membersFrom([&](std::string_view key) -> Decoded {
    const size_t index = table.find(key);
    if (index == table.kNone) return r.skipValue(depth + 1);
    Decoded got;
    withField(out, index, [&](auto& member) {
      if (auto fault = read(member); !fault) got = std::move(fault);
    });
    if (!got) prefixPath(got.error(), table.name(index));
    return got;
  });
}

// Calls use(member) for the field at index of r's field list.
template <Record T, class Use>
void withField(T& r, size_t index, Use&& use) {
  size_t at = 0;
  fields(r, [&](const char*, auto& member) {
    if (at++ == index) use(member);
  });
}

Decoded decodeInto(Reader& r, std::string& out, int depth);
Decoded decodeInto(Reader& r, int64_t& out, int depth);
Decoded decodeInto(Reader& r, bool& out, int depth);
Decoded decodeInto(Reader& r, Value& out, int depth);
Decoded decodeInto(Reader& r, std::map<std::string, Value>& out, int depth);
Decoded decodeInto(Reader& r, std::string_view& out, int depth);

template <class T>
Decoded decodeInto(Reader& r, Unread<T>& out, int depth);
template <class T>
Decoded decodeInto(Reader& r, std::optional<std::vector<T>>& out, int depth);
template <class T>
Decoded decodeInto(Reader& r, std::optional<std::pmr::vector<T>>& out, int depth);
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
  // Emptied rather than made anew: a caller's reserve survives.
  if (out) {
    out->clear();
  } else {
    out.emplace();
  }
  return r.forEachElement(
      [&](size_t index) -> Decoded {
        out->emplace_back();
        auto res = decodeInto(r, out->back(), depth + 1);
        if (!res) prefixIndex(res.error(), index);
        return res;
      },
      depth);
}

// A list in the memory of the decoding's arena, for records of views: no allocation of its own.
template <class T>
Decoded decodeInto(Reader& r, std::optional<std::pmr::vector<T>>& out, int depth) {
  char c = r.peek();
  if (c == 'n') {
    if (auto res = r.readNull(); !res) return res;
    out.reset();
    return {};
  }
  if (c != '[') return std::unexpected(r.typeError("an array"));
  out.emplace(r.arena()->memory());
  return r.forEachElement(
      [&](size_t index) -> Decoded {
        // Room for a few at once: memory given up by a growth comes back only with the arena.
        if (index == 0) out->reserve(4);
        out->emplace_back();
        auto res = decodeInto(r, out->back(), depth + 1);
        if (!res) prefixIndex(res.error(), index);
        return res;
      },
      depth);
}

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::optional<std::vector<T>>> : std::true_type {
  using Element = T;
};

// Reads a value as decodeInto would read it into a T, with the same errors, and keeps nothing.
template <class T>
Decoded check(Reader& r, int depth) {
  if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view>) {
    char c = r.peek();
    if (c == 'n') return r.readNull();
    if (c != '"') return std::unexpected(r.typeError("a string"));
    return r.skipString();
  } else if constexpr (IsList<T>::value) {
    char c = r.peek();
    if (c == 'n') return r.readNull();
    if (c != '[') return std::unexpected(r.typeError("an array"));
    return r.forEachElement(
        [&](size_t index) -> Decoded {
          auto res = check<typename IsList<T>::Element>(r, depth + 1);
          if (!res) prefixIndex(res.error(), index);
          return res;
        },
        depth);
  } else if constexpr (Record<T>) {
    char c = r.peek();
    if (c == 'n') return r.readNull();
    if (c != '{') return std::unexpected(r.typeError("an object"));
    // Only the members' types are used; the shape is never written.
    static T shape{};
    return readMembers(r, shape, depth, [&](auto& member) {
      return check<std::remove_cvref_t<decltype(member)>>(r, depth + 1);
    });
  } else {
    // Numbers, booleans and values of any type hold no allocation worth avoiding.
    T ignored{};
    return decodeInto(r, ignored, depth);
  }
}

template <class T>
Decoded decodeInto(Reader& r, Unread<T>&, int depth) {
  return check<T>(r, depth);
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
  return readMembers(r, out, depth, [&](auto& member) { return decodeInto(r, member, depth + 1); });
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

// Decodes text holding exactly one JSON value into out, as into a fresh T but for what out holds
// beyond its value: a list keeps its capacity. String views in T look into text or into arena,
// which must outlive them.
template <class T>
Status decodeOver(std::string_view text, T& out, Arena* arena = nullptr) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("invalid JSON: byte-order mark at the start of the input");
  }
  Reader reader(text, arena);
  if (auto r = detail::decodeInto(reader, out, 0); !r) return fail(r.error().message());
  if (auto r = reader.expectEnd(); !r) return fail(r.error().message());
  return {};
}

// Decodes text holding exactly one JSON value into a fresh T.
template <class T>
Result<T> decode(std::string_view text, Arena* arena = nullptr) {
  T out{};
  if (auto r = decodeOver(text, out, arena); !r) return std::unexpected(r.error());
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
