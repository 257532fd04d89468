// JSONPath without filters: which nodes each kind of segment selects, in which order, and the
// paths that are refused with where they go wrong.
#include <gtest/gtest.h>

#include "checks/jsonpath.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kelvast::checks {
namespace {

constexpr const char* kDocument = R"({
  "store": {
    "book": [
      {"title": "A", "price": 8, "tags": ["x", "y"]},
      {"title": "B", "price": 12},
      {"title": "C", "price": 9, "isbn": "0-1"}
    ],
    "bicycle": {"colour": "red", "price": 20}
  },
  "a b": 1,
  "it's": 2,
  "quote\"d": 3,
  "\u00e9t\u00e9": 4,
  "empty": [],
  "n": null
})";

// The selected nodes as one compact JSON array.
std::string selected(std::string_view path) {
  // Must stay alive until the nodes are copied, because select returns pointers into this tree.
  auto root = json::parse(kDocument);
  EXPECT_TRUE(root.has_value());
  auto parsed = parsePath(path);
  // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
  // here and the marker below then fails the caller's comparison too.
  EXPECT_TRUE(parsed.has_value()) << path << ": " << parsed.error().message;
  if (!parsed) return "<invalid>";
  json::Value::Array nodes;
  for (const json::Value* v : select(*parsed, *root))
    nodes.push_back(*v);
  return json::writeCompact(json::Value(std::move(nodes)));
}

TEST(JsonPath, SelectsTheNodesOfEachSegment) {
  // The book array has three elements. Negative indexes count from its end, so -3 is A and -4
  // selects nothing. Slice bounds are clamped: [5:1:-2] starts at 2, and the next index, 0, is
  // past the bound 1, so only C is left; [-9:9:2] becomes 0 to 3 and gives A and C. A step of 0
  // selects nothing. A list of selectors yields nodes in the order written, so [2,0] gives C
  // before A. A name applied to an array, or an index to an object, selects nothing and is no
  // error.
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"$.store.bicycle.colour", R"(["red"])"},
      {"$['store']['bicycle']['colour']", R"(["red"])"},
      {R"($["store"]["bicycle"].price)", "[20]"},
      {"$['a b']", "[1]"},
      {R"($['it\'s'])", "[2]"},
      {R"($["quote\"d"])", "[3]"},
      {R"($['\u00e9t\u00e9'])", "[4]"},
      {"$.\xc3\xa9t\xc3\xa9", "[4]"},
      {"$.store.book[0].title", R"(["A"])"},
      {"$.store.book[-1].title", R"(["C"])"},
      {"$.store.book[-3].title", R"(["A"])"},
      {"$.store.book[3]", "[]"},
      {"$.store.book[-4]", "[]"},
      {"$.store.book[*].price", "[8,12,9]"},
      {"$.store.book.*.title", R"(["A","B","C"])"},
      {"$.store.bicycle[*]", R"(["red",20])"},
      {"$.store.book[0,2].title", R"(["A","C"])"},
      {"$.store.book[2,0].title", R"(["C","A"])"},
      {"$.store.book[0]['title','price']", R"(["A",8])"},
      {"$.store.book[1:].title", R"(["B","C"])"},
      {"$.store.book[:2].title", R"(["A","B"])"},
      {"$.store.book[::2].title", R"(["A","C"])"},
      {"$.store.book[::-1].title", R"(["C","B","A"])"},
      {"$.store.book[-2:].title", R"(["B","C"])"},
      {"$.store.book[2:0:-1].title", R"(["C","B"])"},
      {"$.store.book[-1:-3:-1].title", R"(["C","B"])"},
      {"$.store.book[5:1:-2].title", R"(["C"])"},
      {"$.store.book[-9:9:2].title", R"(["A","C"])"},
      {"$.store.book[0:3:0]", "[]"},
      {"$..price", "[20,8,12,9]"},
      {"$.store..title", R"(["A","B","C"])"},
      {"$..book[1].title", R"(["B"])"},
      {"$..tags[*]", R"(["x","y"])"},
      {"$..['isbn']", R"(["0-1"])"},
      {"$.store.book[0].tags..*", R"(["x","y"])"},
      {"$.n", "[null]"},
      {"$.empty[*]", "[]"},
      {"$.missing.deeper", "[]"},
      {"$.store.book.title", "[]"},
      {"$.store[0]", "[]"},
      {"$[ 'a b' , \"n\" ]", "[1,null]"},
      {"$ .store .bicycle .colour", R"(["red"])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selected(c.path), c.want) << c.path;
}

TEST(JsonPath, TheRootSelectsTheWholeDocument) {
  auto root = json::parse(R"([1,2])");
  ASSERT_TRUE(root);
  auto path = parsePath("$");
  ASSERT_TRUE(path);
  auto nodes = select(*path, *root);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(*nodes[0], *root);
}

// The answer comes from the path's form, without a document: [0:1] can select at most one node but
// is a slice, so the path is not singular.
TEST(JsonPath, SingularOnlyWithOneNameOrIndexPerSegment) {
  struct Case {
    const char* path;
    bool singular;
  } cases[] = {
      {"$", true},     {"$.a['b'][0][-1]", true}, {"$.a[*]", false}, {"$.*", false},
      {"$..a", false}, {"$[0,1]", false},         {"$[0:1]", false}, {"$['a','b']", false},
  };
  for (const auto& c : cases) {
    auto path = parsePath(c.path);
    ASSERT_TRUE(path) << c.path;
    EXPECT_EQ(path->singular(), c.singular) << c.path;
  }
}

// Positions count characters from 1, not bytes: in the last case each accented letter is two
// bytes, yet the x is character 6, where a byte count would give 8. An error at the end of the
// path points one past its last character, so "$[" reports 3. Quoted names are stricter than the
// JSON reader: a lone surrogate is refused here, not replaced, and so is escaping the kind of
// quote that does not enclose the name.
TEST(JsonPath, RefusesWhatTheGrammarDoesNotAllowAndSaysWhere) {
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"", "a path starts with $ at character 1 of the path"},
      {"a.b", "a path starts with $ at character 1 of the path"},
      {"$a", "expected '.', '..' or '[' at character 2 of the path"},
      {"$.", "expected a name or '*' after '.' at character 3 of the path"},
      {"$...a", "expected a name or '*' after '..' at character 4 of the path"},
      {"$.1a", "expected a name or '*' after '.' at character 3 of the path"},
      {"$.a-b", "expected '.', '..' or '[' at character 4 of the path"},
      {"$[", "missing ']' at character 3 of the path"},
      {"$[0", "missing ']' at character 4 of the path"},
      {"$[0 1]", "expected ',' or ']' at character 5 of the path"},
      {"$[]", "expected a quoted name, an index, a slice or '*' at character 3 of the path"},
      {"$[?@.a]", "filter expressions are not supported at character 3 of the path"},
      {"$['a]", "unterminated string at character 3 of the path"},
      {"$['a\\x']", "unknown escape at character 5 of the path"},
      {"$['a\\\"']", "unknown escape at character 5 of the path"},
      {"$['\\ud800']", "lone surrogate at character 4 of the path"},
      {"$['\\u12']", "expected four hex digits after \\u at character 4 of the path"},
      {"$[01]", "an integer has no leading zeros at character 3 of the path"},
      {"$[-0]", "-0 is not an integer here at character 3 of the path"},
      {"$[-]", "expected a digit after '-' at character 4 of the path"},
      {"$[9007199254740992]", "integer out of range at character 3 of the path"},
      {"$.\xc3\xa9\xc3\xa9[x]",
       "expected a quoted name, an index, a slice or '*' at character 6 of the path"},
  };
  for (const auto& c : cases) {
    auto path = parsePath(c.path);
    ASSERT_FALSE(path) << c.path;
    EXPECT_EQ(path.error().message, c.message) << c.path;
  }
  // 2^53 - 1 is the largest magnitude accepted, in either sign; the table above refuses 2^53.
  EXPECT_TRUE(parsePath("$[9007199254740991]"));
  EXPECT_TRUE(parsePath("$[-9007199254740991]"));
}

// The text must itself stay within the JSON reader's depth limit, so 900 can only be raised as far
// as that allows.
TEST(JsonPath, DeepDocumentsAreWalkedWithoutRecursion) {
  std::string text;
  for (int i = 0; i < 900; ++i)
    text += "[";
  text += "7";
  for (int i = 0; i < 900; ++i)
    text += "]";
  auto root = json::parse(text);
  ASSERT_TRUE(root);
  auto path = parsePath("$..*");
  ASSERT_TRUE(path);
  auto nodes = select(*path, *root);
  // The outermost array is the root, which "$..*" does not select: that leaves 899 inner arrays
  // and the number. Parents come before their children, so the 7 is last.
  ASSERT_EQ(nodes.size(), 900u);
  EXPECT_EQ(*nodes.back(), json::Value(7.0));
}

}  // namespace
}  // namespace kelvast::checks
