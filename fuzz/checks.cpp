// Checks of a run's result. A JSONPath is read and applied in one pass by a plain interpreter of
// the grammar, node list by node list, and must be accepted exactly when the parser accepts it and
// select exactly the nodes, in the same order, that select() does. The check grammar around it:
// a path inside `jsonpath "..."` exists exactly when it selects something, a list's count is its
// number of nodes, and a path that does not parse fails the check with the path's message. Any
// other expression either parses or fails with a message that repeats it and says where.
//
// The input is NUL-separated: a path, a JSON document, then a check expression.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "checks/check.h"
#include "checks/jsonpath.h"
#include "json/reader.h"
#include "text/control_chars.h"
#include "text/unicode.h"

using namespace kelvast;

namespace {

using Nodes = std::vector<const json::Value*>;

struct Interpreter {
  std::string_view s;
  size_t i = 0;

  char at() const { return i < s.size() ? s[i] : '\0'; }
  bool digit(char c) const { return c >= '0' && c <= '9'; }
  void blanks() {
    while (i < s.size() && std::string_view(" \t\n\r").find(s[i]) != std::string_view::npos)
      ++i;
  }

  void children(const json::Value& v, Nodes& out) const {
    if (v.kind() == json::Value::Kind::Array) {
      for (const auto& e : v.asArray())
        out.push_back(&e);
    } else if (v.kind() == json::Value::Kind::Object) {
      for (const auto& [k, e] : v.asObject())
        out.push_back(&e);
    }
  }
  void walk(const json::Value& v, Nodes& out) const {
    out.push_back(&v);
    Nodes kids;
    children(v, kids);
    for (const auto* k : kids)
      walk(*k, out);
  }

  std::optional<std::string> name() {
    size_t b = i;
    while (i < s.size()) {
      auto r = text::decodeRune(s, i);
      char32_t c = r.cp;
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                   (c >= 0x80 && c != 0xFFFD) || (c == 0xFFFD && r.valid);
      if (!r.valid || !(alpha || (i > b && c >= '0' && c <= '9'))) break;
      i += r.width;
    }
    if (i == b) return std::nullopt;
    return std::string(s.substr(b, i - b));
  }

  std::optional<std::string> literal() {
    char q = s[i++];
    std::string out;
    auto hex = [&](size_t p) -> std::optional<uint32_t> {
      uint32_t v = 0;
      for (size_t k = p; k < p + 4; ++k) {
        if (k >= s.size()) return std::nullopt;
        char c = static_cast<char>(s[k] | 0x20);
        if (digit(s[k]))
          v = v * 16 + static_cast<uint32_t>(s[k] - '0');
        else if (c >= 'a' && c <= 'f')
          v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
        else
          return std::nullopt;
      }
      return v;
    };
    while (i < s.size() && s[i] != q) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        auto r = text::decodeRune(s, i);
        if (!r.valid) return std::nullopt;
        out.append(s.substr(i, r.width));
        i += r.width;
        continue;
      }
      if (++i >= s.size()) return std::nullopt;
      char e = s[i++];
      std::string_view from = "bfnrt/\\", to = "\b\f\n\r\t/\\";
      if (size_t k = from.find(e); k != std::string_view::npos) {
        out += to[k];
      } else if (e == q) {
        out += q;
      } else if (e == 'u') {
        auto h = hex(i);
        if (!h) return std::nullopt;
        i += 4;
        uint32_t cp = *h;
        if (cp >= 0xD800 && cp < 0xDC00) {
          if (s.substr(i, 2) != "\\u") return std::nullopt;
          auto l = hex(i + 2);
          if (!l || *l < 0xDC00 || *l > 0xDFFF) return std::nullopt;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*l - 0xDC00);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          return std::nullopt;
        }
        text::appendRune(out, cp);
      } else {
        return std::nullopt;
      }
    }
    if (i >= s.size()) return std::nullopt;
    ++i;
    return out;
  }

  std::optional<int64_t> integer() {
    size_t b = i;
    if (at() == '-') ++i;
    size_t d = i;
    while (digit(at()))
      ++i;
    std::string t(s.substr(b, i - b));
    size_t n = i - d;
    if (n == 0 || (n > 1 && s[d] == '0') || t == "-0" || n > 16) return std::nullopt;
    int64_t v = std::stoll(t);
    if (v > 9007199254740991 || v < -9007199254740991) return std::nullopt;
    return v;
  }

  // Applies one bracketed selector to every node; false when it does not parse.
  bool selector(const Nodes& in, Nodes& out) {
    if (at() == '\'' || at() == '"') {
      auto key = literal();
      if (!key) return false;
      for (const auto* v : in)
        if (v->kind() == json::Value::Kind::Object && v->asObject().contains(*key))
          out.push_back(&v->asObject().at(*key));
      return true;
    }
    if (at() == '*') {
      ++i;
      for (const auto* v : in)
        children(*v, out);
      return true;
    }
    std::optional<int64_t> a, b, c;
    if (at() == '-' || digit(at())) {
      a = integer();
      if (!a) return false;
    }
    blanks();
    bool slice = at() == ':';
    if (!slice) {
      if (!a) return false;
      for (const auto* v : in) {
        if (v->kind() != json::Value::Kind::Array) continue;
        auto len = static_cast<int64_t>(v->asArray().size());
        int64_t k = *a < 0 ? *a + len : *a;
        if (k >= 0 && k < len) out.push_back(&v->asArray()[static_cast<size_t>(k)]);
      }
      return true;
    }
    ++i;
    blanks();
    if (at() == '-' || digit(at())) {
      b = integer();
      if (!b) return false;
      blanks();
    }
    if (at() == ':') {
      ++i;
      blanks();
      if (at() == '-' || digit(at())) {
        c = integer();
        if (!c) return false;
      }
    }
    int64_t step = c.value_or(1);
    for (const auto* v : in) {
      if (v->kind() != json::Value::Kind::Array || step == 0) continue;
      const auto& arr = v->asArray();
      auto len = static_cast<int64_t>(arr.size());
      // Every index, kept when it lies between the bounds, walked in the step's direction.
      auto norm = [&](std::optional<int64_t> x, int64_t dflt) {
        int64_t y = x ? (*x < 0 ? *x + len : *x) : dflt;
        return y;
      };
      if (step > 0) {
        int64_t lo = norm(a, 0), hi = norm(b, len);
        for (int64_t k = 0; k < len; ++k)
          if (k >= lo && k < hi && (k - std::max<int64_t>(lo, 0)) % step == 0)
            out.push_back(&arr[static_cast<size_t>(k)]);
      } else {
        int64_t hi = norm(a, len - 1), lo = norm(b, -len - 1);
        for (int64_t k = len - 1; k >= 0; --k)
          if (k <= hi && k > lo && (std::min<int64_t>(hi, len - 1) - k) % (-step) == 0)
            out.push_back(&arr[static_cast<size_t>(k)]);
      }
    }
    return true;
  }

  std::optional<Nodes> run(const json::Value& root) {
    if (at() != '$') return std::nullopt;
    ++i;
    Nodes nodes{&root};
    while (true) {
      blanks();
      if (i == s.size()) return nodes;
      Nodes in;
      if (s.substr(i, 2) == "..") {
        i += 2;
        for (const auto* v : nodes)
          walk(*v, in);
        if (at() != '[') {
          if (!dotted(in, nodes)) return std::nullopt;
          continue;
        }
      } else if (at() == '.') {
        ++i;
        if (!dotted(nodes, nodes)) return std::nullopt;
        continue;
      } else if (at() == '[') {
        in = nodes;
      } else {
        return std::nullopt;
      }
      // Brackets: each selector in turn, the results of each node kept together.
      ++i;
      Nodes out;
      size_t start = i;
      for (const auto* v : in) {
        i = start;
        while (true) {
          blanks();
          if (!selector({v}, out)) return std::nullopt;
          blanks();
          if (at() == ',') {
            ++i;
            continue;
          }
          if (at() == ']') break;
          return std::nullopt;
        }
      }
      if (in.empty()) {
        // Nothing to select from: the brackets must still parse.
        Nodes none;
        while (true) {
          blanks();
          if (!selector({}, none)) return std::nullopt;
          blanks();
          if (at() == ',') {
            ++i;
            continue;
          }
          if (at() == ']') break;
          return std::nullopt;
        }
      }
      ++i;
      nodes = std::move(out);
    }
  }

  bool dotted(const Nodes& in, Nodes& result) {
    Nodes out;
    if (at() == '*') {
      ++i;
      for (const auto* v : in)
        children(*v, out);
    } else {
      auto key = name();
      if (!key) return false;
      for (const auto* v : in)
        if (v->kind() == json::Value::Kind::Object && v->asObject().contains(*key))
          out.push_back(&v->asObject().at(*key));
    }
    result = std::move(out);
    return true;
  }
};

// The path as the check grammar quotes it.
std::string quoted(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int depth(const json::Value& v) {
  int d = 0;
  if (v.kind() == json::Value::Kind::Array) {
    for (const auto& e : v.asArray())
      d = std::max(d, depth(e));
  } else if (v.kind() == json::Value::Kind::Object) {
    for (const auto& [k, e] : v.asObject())
      d = std::max(d, depth(e));
  }
  return d + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pieces pieces(fuzz::asText(data, size), '\0');
  std::string_view pathText = pieces.next();
  std::string_view document = pieces.next();
  std::string_view expression = pieces.next();

  auto root = json::parse(document);
  // The interpreter recurses; the documents worth comparing are shallow.
  json::Value empty;
  const json::Value& doc = root && depth(*root) < 64 ? *root : empty;

  auto path = checks::parsePath(pathText);
  auto reference = Interpreter{pathText}.run(doc);
  FUZZ_CHECK(path.has_value() == reference.has_value());
  if (path) {
    auto nodes = checks::select(*path, doc);
    FUZZ_CHECK(nodes == *reference);
  } else {
    FUZZ_CHECK(path.error().message.ends_with(" of the path"));
  }

  if (pathText.find('\n') == std::string_view::npos &&
      pathText.find('\r') == std::string_view::npos) {
    exchange::RunResult result;
    result.response.Body = std::string(document);
    std::string q = quoted(pathText);
    auto exists = checks::parseCheck("jsonpath " + q + " exists");
    auto counted = checks::parseCheck("jsonpath " + q + " count >= 0");
    FUZZ_CHECK(exists.has_value() == path.has_value());
    FUZZ_CHECK(counted.has_value() == path.has_value());
    if (path && root) {
      auto nodes = checks::select(*path, *root);
      FUZZ_CHECK(checks::evaluate(*exists, result).passed == !nodes.empty());
      auto count = checks::evaluate(*counted, result);
      if (!path->singular()) {
        FUZZ_CHECK(count.passed);
        FUZZ_CHECK_EQ(*count.actual, std::to_string(nodes.size()));
      }
    } else if (!path) {
      std::string head = "invalid check \"jsonpath " + text::escapeControls(q) +
                         " exists\": invalid path: " + path.error().message;
      FUZZ_CHECK(exists.error().message.starts_with(head));
    }
  }

  auto check = checks::parseCheck(expression);
  if (!check) {
    std::string head = "invalid check \"" + text::escapeControls(text::trim(expression)) + "\": ";
    FUZZ_CHECK(check.error().message.starts_with(head));
    FUZZ_CHECK(check.error().message.find(" at character ") != std::string::npos);
    FUZZ_CHECK(check.error().kind == ErrorKind::Usage);
  } else {
    exchange::RunResult result;
    result.response.Body = std::string(document);
    result.response.Status = 200;
    auto verdict = checks::evaluate(*check, result);
    FUZZ_CHECK_EQ(verdict.expression, std::string(text::trim(expression)));
    // The same expression parsed again judges the same.
    auto again = checks::parseCheck(check->expression);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(checks::evaluate(*again, result).passed == verdict.passed);
  }
  return 0;
}
