/*
 * Checks how saved requests are drawn as text trees, by comparing whole outputs with exact
 * strings. Most tests build records with req() and pass them to formatCollectionList, which groups
 * them by collection, sorts and merges them, and prints one tree under each heading. Others fill a
 * CollectionTree through add() and print it with formatCollectionTree, which takes a line prefix
 * and writes no heading. The order is the same for both: folders before requests, names by their
 * lower-cased bytes, and the bytes as stored to settle a tie.
 */
#include "collections/tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "small_stack.h"

namespace kelvast::collections {
namespace {

using Strings = std::vector<std::string>;

// No folder list and an empty one both place the request directly under its collection. Tests use
// the two forms side by side to hold them to the same result.
api::Request req(std::string collection, std::optional<Strings> folders, std::string name) {
  api::Request r;
  r.RequestCollection = std::move(collection);
  r.FolderPath = std::move(folders);
  r.Name = std::move(name);
  return r;
}

// "Shop" and "shop" share one tree, and a request with an empty collection goes under "Requests".
// An empty line separates collections but does not follow the last one.
TEST(CollectionList, GroupsByCollectionIgnoringCaseFoldersFirstUnnamedUnderRequests) {
  const std::vector<api::Request> list = {
      req("Shop", Strings{"Orders"}, "List"),   req("Shop", Strings{"Orders", "Admin"}, "Purge"),
      req("shop", std::nullopt, "Health"),      req("", std::nullopt, "Ping"),
      req("Billing", Strings{}, "New request"), req("Shop", Strings{"Orders"}, "create"),
  };
  // Below an entry that has later siblings the indent is "|   ", and below a last entry it is four
  // spaces. "create" comes before "List" because case is ignored, and Health comes after the
  // Orders folder because requests follow folders.
  EXPECT_EQ(formatCollectionList(list),
            "Billing\n"
            "`-- New request\n"
            "\n"
            "Requests\n"
            "`-- Ping\n"
            "\n"
            "Shop\n"
            "|-- Orders\n"
            "|   |-- Admin\n"
            "|   |   `-- Purge\n"
            "|   |-- create\n"
            "|   `-- List\n"
            "`-- Health\n");
}

TEST(CollectionList, Cases) {
  // Headings are trimmed and matched in any case, but folder and request names are used as stored.
  // So " F" and "F" are two folders, the one with the space first, and an empty name sorts before
  // " padded ".
  const struct {
    const char* what;
    std::vector<api::Request> list;
    const char* want;
  } cases[] = {
      {"empty list prints nothing", {}, ""},
      {"one collection, no empty line", {req("A", std::nullopt, "x")}, "A\n`-- x\n"},
      {"same name at same place once",
       {req("A", std::nullopt, "New request"), req("a", Strings{}, "New request")},
       "A\n`-- New request\n"},
      {"folder and request of one name: folder first",
       {req("A", std::nullopt, "Same"), req("A", Strings{"Same"}, "inner")},
       "A\n|-- Same\n|   `-- inner\n`-- Same\n"},
      {"blank folder line ends with a space",
       {req("A", Strings{""}, "x"), req("A", Strings{"b"}, "y")},
       "A\n|-- \n|   `-- x\n`-- b\n    `-- y\n"},
      {"folders differing by spaces are separate",
       {req("A", Strings{"F"}, "x"), req("A", Strings{" F"}, "y")},
       "A\n|--  F\n|   `-- y\n`-- F\n    `-- x\n"},
      {"blank collection and Requests under one heading, first spelling wins",
       {req(" \t", std::nullopt, "one"), req(" REQUESTS ", std::nullopt, "two")},
       "Requests\n|-- one\n`-- two\n"},
      {"heading trimmed, case of first request kept",
       {req("  sHoP ", std::nullopt, "b"), req("Shop", std::nullopt, "a")},
       "sHoP\n|-- a\n`-- b\n"},
      {"names as stored, untrimmed",
       {req("A", std::nullopt, " padded "), req("A", std::nullopt, "")},
       "A\n|-- \n`--  padded \n"},
      {"collections ordered by lower-cased name",
       {req("b", std::nullopt, "1"), req("C", std::nullopt, "2"), req("a", std::nullopt, "3")},
       "a\n`-- 3\n\nb\n`-- 1\n\nC\n`-- 2\n"},
      {"deep prefix: last folder indents with spaces",
       {req("A", Strings{"x", "y", "z"}, "leaf"), req("A", std::nullopt, "r")},
       "A\n|-- x\n|   `-- y\n|       `-- z\n|           `-- leaf\n`-- r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatCollectionList(c.list), c.want) << c.what;
}

// Names are ordered by their first sixteen lower-cased bytes as integers, and by the rest only
// when those tie; folders by their rank among all folder names of the list.
TEST(CollectionList, OrderBeyondTheFirstSixteenBytes) {
  // "request number 0" is exactly sixteen bytes, so those names differ only in the part compared
  // after the tie. If the lower-cased names are equal too, the stored bytes decide: "Request"
  // comes before "request" because R is 0x52 and r is 0x72.
  const struct {
    const char* what;
    std::vector<api::Request> list;
    // A std::string and not a char pointer, because one expected text contains a NUL byte. That
    // text is built with its length, 24, and its name with length 3; without the lengths both
    // would end at the NUL.
    std::string want;
  } cases[] = {
      {"long names differ late; case variants by bytes",
       {req("A", std::nullopt, "request number 0000000002"),
        req("A", std::nullopt, "request number 0000000001"),
        req("A", std::nullopt, "Request number 0000000001")},
       "A\n|-- Request number 0000000001\n|-- request number 0000000001\n"
       "`-- request number 0000000002\n"},
      {"a NUL byte is not the end of a name",
       {req("A", std::nullopt, std::string("ab\0", 3)), req("A", std::nullopt, "ab"),
        req("A", std::nullopt, "AB")},
       std::string("A\n|-- AB\n|-- ab\n`-- ab\0\n", 24)},
      {"upper-case ASCII after a tie of sixteen bytes",
       {req("A", std::nullopt, "0123456789abcdefZ"), req("A", std::nullopt, "0123456789abcdefa")},
       "A\n|-- 0123456789abcdefa\n`-- 0123456789abcdefZ\n"},
      {"non-ASCII against ASCII after a tie of sixteen bytes",
       {req("A", std::nullopt, "0123456789abcdef\xC3\x89"),
        req("A", std::nullopt, "0123456789abcdefz"),
        req("A", std::nullopt, "0123456789ABCDEF\xC3\xA9")},
       "A\n|-- 0123456789abcdefz\n|-- 0123456789ABCDEF\xC3\xA9\n"
       "`-- 0123456789abcdef\xC3\x89\n"},
      {"non-ASCII names among ASCII ones",
       {req("A", std::nullopt,
            "\xC3\x89"
            "a"),
        req("A", std::nullopt, "eb"),
        req("A", std::nullopt,
            "\xC3\xA9"
            "c")},
       "A\n|-- eb\n|-- \xC3\x89"
       "a\n`-- \xC3\xA9"
       "c\n"},
      {"one folder name in two collections and at two depths",
       {req("A", Strings{"x"}, "r1"), req("B", Strings{"x"}, "r2"),
        req("A", Strings{"y", "x"}, "r3"), req("A", Strings{"w"}, "r4")},
       "A\n|-- w\n|   `-- r4\n|-- x\n|   `-- r1\n`-- y\n    `-- x\n        `-- r3\n\n"
       "B\n`-- x\n    `-- r2\n"},
      {"case variants of a folder are two folders",
       {req("A", Strings{"Users"}, "a"), req("A", Strings{"users"}, "b"),
        req("A", Strings{"Users"}, "c")},
       "A\n|-- Users\n|   |-- a\n|   `-- c\n`-- users\n    `-- b\n"},
      {"a folder's last request before a deeper sibling folder",
       {req("A", Strings{"f"}, "z"), req("A", Strings{"f", "g"}, "inner"),
        req("A", Strings{"f"}, "z"), req("A", Strings{}, "top")},
       "A\n|-- f\n|   |-- g\n|   |   `-- inner\n|   `-- z\n`-- top\n"},
      // Three folders and a name fit the integers a place is sorted by; a fourth folder does
      // not, and that collection is ordered by the whole comparison alone.
      {"three folders deep beside four, folder before name at the fourth level",
       {req("A", Strings{"a", "b", "c"}, "d"), req("A", Strings{"a", "b", "c", "d"}, "e"),
        req("A", Strings{"a", "b", "c"}, "C"), req("B", Strings{"a", "b", "c"}, "d"),
        req("B", Strings{"a", "b", "C"}, "e"), req("B", Strings{"a", "b"}, "c")},
       "A\n`-- a\n    `-- b\n        `-- c\n            |-- d\n            |   `-- e\n"
       "            |-- C\n            `-- d\n\n"
       "B\n`-- a\n    `-- b\n        |-- C\n        |   `-- e\n        |-- c\n"
       "        |   `-- d\n        `-- c\n"},
  };
  // Reversing works only because these lists spell each collection one way. In the cases of the
  // test before, the first request's spelling becomes the heading, so there the order of the list
  // shows in the output.
  for (const auto& c : cases) {
    EXPECT_EQ(formatCollectionList(c.list), c.want) << c.what;
    // Each collection is named alike throughout, so the order of the list does not matter.
    std::vector<api::Request> reversed(c.list.rbegin(), c.list.rend());
    EXPECT_EQ(formatCollectionList(reversed), c.want) << c.what << ", reversed";
  }
}

// The listing read from a reply draws as the full records do.
TEST(CollectionList, OutlinesOfAReplyDrawAsTheRecords) {
  const std::string reply =
      R"([{"name":"List","requestCollection":"Shop","folderPath":["Orders"],"order":1},)"
      R"({"name":"Purge","requestCollection":"Shop","folderPath":["Orders","Admin"]},)"
      R"({"name":"H\u00e9alth","requestCollection":"shop","folderPath":null},)"
      R"({"name":"Ping","requestCollection":"","headers":[{"key":"a","value":"b"}]},)"
      R"({"name":"create","requestCollection":"Shop","folderPath":["Orders"]},)"
      R"({"name":"List","requestCollection":"Shop","folderPath":["Orders"]}])";
  auto full = json::decode<api::List<api::Request>>(reply);
  // Passed to the decoder for the outlines and declared before them, so it is destroyed after
  // them.
  json::Arena arena;
  auto outlines = json::decode<api::List<api::RequestOutline>>(reply, &arena);
  // Both results are dereferenced twice below, so a failed decode has to end the test here.
  ASSERT_TRUE(full && outlines);
  const std::string want =
      "Requests\n`-- Ping\n\nShop\n|-- Orders\n|   |-- Admin\n|   |   `-- Purge\n"
      "|   |-- create\n|   `-- List\n`-- H\xC3\xA9"
      "alth\n";
  EXPECT_EQ(formatCollectionList(**full), want);
  EXPECT_EQ(formatCollectionList(**outlines), want);
}

TEST(CollectionList, ControlCharactersInNamesEscapedWhenAsked) {
  // The second name is U+009B, a C1 control in two UTF-8 bytes, followed by "2J". Its literal is
  // split because the digit 2 would otherwise be read as part of the \x9b escape.
  const std::vector<api::Request> list = {
      req("Shop\x1b[2J", Strings{"Ord\rers"}, "List\x07"),
      req("Shop\x1b[2J", std::nullopt,
          "\xc2\x9b"
          "2J"),
  };
  EXPECT_EQ(formatCollectionList(list, true),
            "Shop\\x1b[2J\n"
            "|-- Ord\\rers\n"
            "|   `-- List\\x07\n"
            "`-- \\u009b2J\n");
  EXPECT_EQ(formatCollectionList(list),
            "Shop\x1b[2J\n"
            "|-- Ord\rers\n"
            "|   `-- List\x07\n"
            "`-- \xc2\x9b"
            "2J\n");
  CollectionTree tree;
  // The line feed in the folder name would otherwise break the drawing into an extra line without
  // the "> " prefix.
  tree.add(Strings{"a\nb"}, "c\td");
  EXPECT_EQ(formatCollectionTree(tree, "> ", true), "> `-- a\\nb\n>     `-- c\\td\n");
}

// É sorts as é, whose first byte 0xC3 is above every ASCII letter, so Éclair follows apple. It
// still precedes Zed, because folders come before requests whatever their names. "öa" and "Ödön"
// share the lower-cased ö and are decided by a against d.
TEST(CollectionTree, NonAsciiOrderUsesLowerCase) {
  CollectionTree tree;
  tree.add({}, "Ödön");
  tree.add({}, "öa");
  tree.add({}, "Zed");
  tree.add(Strings{"Éclair"}, "x");
  tree.add(Strings{"apple"}, "y");
  // Lower-cased: "zed" < "öa" < "ödön" in byte order; folders first.
  EXPECT_EQ(formatCollectionTree(tree, ">"),
            ">|-- apple\n"
            ">|   `-- y\n"
            ">|-- Éclair\n"
            ">|   `-- x\n"
            ">|-- Zed\n"
            ">|-- öa\n"
            ">`-- Ödön\n");
}

// The two trees get the same names in opposite order. Lower-cased they tie, so an order that fell
// back on insertion would make the outputs differ.
TEST(CollectionTree, CaseVariantsHaveAFixedOrder) {
  CollectionTree a;
  a.add({}, "users");
  a.add({}, "Users");
  CollectionTree b;
  b.add({}, "Users");
  b.add({}, "users");
  // The first check asks only that both trees agree; the second fixes which order that is.
  EXPECT_EQ(formatCollectionTree(a, ""), formatCollectionTree(b, ""));
  EXPECT_EQ(formatCollectionTree(a, ""), "|-- Users\n`-- users\n");
}

// Building, printing and destroying a tree take no frame per folder level.
TEST(CollectionList, DeepFolderPathOnASmallStack) {
  constexpr int kDepth = 3000;
  Strings folders;
  std::string want = "Deep\n|-- ";
  std::string prefix = "|   ";
  // f0 has the sibling "top", so the lines under it start with "|   ". Each deeper folder is an
  // only child, drawn with "`-- ", and adds four spaces: f1 stands after "|   " and f2 after "|
  // ". After the loop the prefix is the one for the leaf in the last folder.
  for (int level = 0; level < kDepth; ++level) {
    folders.push_back("f" + std::to_string(level));
    if (level > 0) want += prefix + "`-- ";
    want += folders.back() + "\n";
    if (level > 0) prefix += "    ";
  }
  want += prefix + "`-- leaf\n`-- top\n";
  const std::vector<api::Request> list = {req("Deep", folders, "leaf"),
                                          req("Deep", Strings{}, "top")};
  // 256 << 10 is 262144 bytes, about 87 for each of the 3000 levels, so a recursive walk would
  // have very little room per folder. The comparison runs inside the call and returns only a bool,
  // which keeps the expected text of about 18 MB out of any failure message.
  EXPECT_TRUE(test_support::succeedsOnSmallStack(
      256 << 10, [&] { return formatCollectionList(list) == want; }));
}

}  // namespace
}  // namespace kelvast::collections
