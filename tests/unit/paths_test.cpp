/*
 * Tables of cases pin down how typed paths are split, how stored requests are shown as paths, and
 * how they are looked up by name, path or folder. The lookup tests build small in-memory lists
 * with the req helper and compare the results by identifier or by shown path, so list order
 * matters wherever several requests match. Two sets of rules meet here: typed paths and shown
 * paths are trimmed and lose blank folders, while lookups by folder compare the stored folders
 * exactly. Collections are compared by a trimmed, lower-cased key in which a blank name counts as
 * "requests".
 */
#include "collections/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvast::collections {
namespace {

using Strings = std::vector<std::string>;

// The folders are optional so that a case can tell a request with no folder list (std::nullopt)
// from one with an empty list. Fields not set here keep their defaults.
api::Request req(std::string id, std::string collection, std::optional<Strings> folders,
                 std::string name) {
  api::Request r;
  r.ID = std::move(id);
  r.RequestCollection = std::move(collection);
  r.FolderPath = std::move(folders);
  r.Name = std::move(name);
  return r;
}

// Keeps list order and duplicates, so comparing the result checks which requests came back and in
// what order.
Strings ids(const std::vector<api::Request>& requests) {
  Strings out;
  for (const auto& r : requests)
    out.push_back(r.ID);
  return out;
}

// Segments are cut at "/", trimmed at both ends and dropped when nothing is left, so " Shop /
// Orders //List " gives three. Trimming covers Unicode spaces such as U+00A0, U+2003 and U+3000.
// Spaces inside a segment stay, and a backslash is an ordinary character.
TEST(ParseFolderPath, Cases) {
  const struct {
    const char* path;
    Strings want;
  } cases[] = {
      {" Shop / Orders //List ", {"Shop", "Orders", "List"}},
      {"/Shop/", {"Shop"}},
      {"///", {}},
      {" \t\n", {}},
      {"", {}},
      {"/ \u00a0 /\u3000", {}},
      {"a\\b/c", {"a\\b", "c"}},
      {"\u00a0Shop\u2003/in ner", {"Shop", "in ner"}},
      {"Shop", {"Shop"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseFolderPath(c.path), c.want) << c.path;
}

// The first segment that is not blank names the collection and the rest are folders, so
// "//Shop//Orders" gives "Shop" and {"Orders"}. A path without segments gives an empty name, not
// "Requests"; that default belongs to normalizeCollection and requestFullPath.
TEST(SplitCollectionPath, Cases) {
  const struct {
    const char* path;
    const char* collection;
    Strings folders;
  } cases[] = {
      {"Shop", "Shop", {}}, {" Shop / Orders / Admin", "Shop", {"Orders", "Admin"}},
      {"", "", {}},         {"/", "", {}},
      {" / \t/ ", "", {}},  {"//Shop//Orders", "Shop", {"Orders"}},
  };
  for (const auto& c : cases) {
    CollectionPath got = splitCollectionPath(c.path);
    EXPECT_EQ(got.collectionName, c.collection) << c.path;
    EXPECT_EQ(got.folderPath, c.folders) << c.path;
  }
}

// Lower-casing reaches beyond ASCII but ignores a letter's position: the last letter of "ΣΑΣ"
// becomes "σ", not the final form "ς". Inner spaces are kept, so "Sh op" and "Shop" are different
// collections.
TEST(NormalizeCollection, Cases) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"", "requests"},
      {" \t", "requests"},
      {"Requests", "requests"},
      {" REQUESTS ", "requests"},
      {"Shop", "shop"},
      {" shop", "shop"},
      {"\u00a0Ünïcode\u3000", "ünïcode"},
      {"Sh op", "sh op"},
      {"ΣΑΣ", "σασ"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalizeCollection(c.name), c.key) << c.name;
}

// The collection is trimmed but keeps its case, and a blank one is shown as "Requests". Folders
// are trimmed and blank ones left out, so {"Orders", " ", " Admin "} shows as "Orders/Admin". A
// slash in a name is not escaped, so "Shop/a/b" may equally be request "b" in folder "a".
TEST(RequestFullPath, Cases) {
  const struct {
    api::Request r;
    const char* want;
  } cases[] = {
      {req("1", "Shop", Strings{"Orders", "Admin"}, "List all"), "Shop/Orders/Admin/List all"},
      {req("2", " Shop ", Strings{"Orders", " ", " Admin "}, "List all"),
       "Shop/Orders/Admin/List all"},
      {req("3", "", std::nullopt, "Ping"), "Requests/Ping"},
      {req("4", " \t", Strings{}, "Ping"), "Requests/Ping"},
      {req("5", "Shop", std::nullopt, "a/b"), "Shop/a/b"},
      // The name is shown as stored, even blank or with surrounding spaces.
      {req("6", "shop", Strings{"x"}, " Name "), "shop/x/ Name "},
      {req("7", "Shop", std::nullopt, ""), "Shop/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(requestFullPath(c.r), c.want) << c.r.ID;
}

// One pass in list order accepts either kind of match: names ignoring case, identifiers exactly.
// "alpha" therefore stops at the second request by its identifier, while "ALPHA" passes it and
// reaches "b2" by name.
TEST(FindRequestByName, NameOrIdentifierWhicheverComesFirst) {
  const std::vector<api::Request> list = {
      req("a1", "Shop", std::nullopt, "List"),
      req("alpha", "Shop", std::nullopt, "Other"),
      req("b2", "Shop", std::nullopt, "alpha"),
      req("c3", "Shop", std::nullopt, "LIST"),
  };
  const struct {
    const char* name;
    const char* wantID;  // nullptr: nothing found
  } cases[] = {
      {"list", "a1"},      // first of two case variants
      {"alpha", "alpha"},  // the identifier match is earlier than the name match
      {"ALPHA", "b2"},     // identifiers compare byte for byte
      {"b2", "b2"},         {"B2", nullptr}, {" list", nullptr},  // names are not trimmed
      {"Missing", nullptr},
  };
  for (const auto& c : cases) {
    auto got = findRequestByName(list, c.name);
    if (c.wantID == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      // The check must be fatal, because the next line dereferences the optional. A failure here
      // ends the test, leaving the later cases unrun.
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->ID, c.wantID) << c.name;
    }
  }
}

TEST(FindRequestByName, ReturnsWholeRecord) {
  api::Request full = req("x", "Shop", Strings{"F"}, "Get");
  full.URL = "https://example.test/{{id}}";
  full.Headers = api::List<api::Header>{{{"Accept", "text/plain"}}};
  full.Order = 7;
  // The list holds its own copy, so full stays unchanged as the expected value.
  std::vector<api::Request> list = {full};
  auto got = findRequestByName(list, "get");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->URL, full.URL);
  EXPECT_EQ(got->Headers, full.Headers);
  EXPECT_EQ(got->Order, 7);
  EXPECT_EQ(got->FolderPath, full.FolderPath);
}

// Matching follows the single lookup but does not stop at the first hit, and a name must match
// whole: "Lists" is not found by "list". Only the lower-case query also picks up the request whose
// identifier is "list".
TEST(FindRequestsByName, AllMatchesInListOrder) {
  const std::vector<api::Request> list = {
      req("1", "Shop", Strings{"A"}, "List"),
      req("list", "Shop", std::nullopt, "Other"),
      req("3", "Billing", std::nullopt, "list"),
      req("4", "Shop", std::nullopt, "Lists"),
  };
  EXPECT_EQ(ids(findRequestsByName(list, "LIST")), (Strings{"1", "3"}));
  EXPECT_EQ(ids(findRequestsByName(list, "list")), (Strings{"1", "list", "3"}));
  EXPECT_TRUE(findRequestsByName(list, "nothing").empty());
}

// The collection goes by its key and the name ignores case, but folders must agree in count, case
// and spacing. A shown path therefore need not lead back to its request: "Spaced" is shown under
// "Shop/Orders", yet is found only with the folder " Orders ".
TEST(FindRequestByPath, Cases) {
  const std::vector<api::Request> list = {
      req("blank", "", std::nullopt, "Ping"),
      req("shop", "Shop", Strings{"Orders"}, "List"),
      req("spaced", "Shop", Strings{" Orders "}, "Spaced"),
      req("blankdir", "Shop", Strings{"Orders", ""}, "Deep"),
      req("padname", "Shop", std::nullopt, " Padded "),
      req("slash", "Shop", std::nullopt, "a/b"),
      req("dup1", "Shop", Strings{"Orders"}, "Dup"),
      req("dup2", "shop", Strings{"Orders"}, "dup"),
      req("id-as-name", "Shop", std::nullopt, "Real"),
  };
  const struct {
    // Labels the case in failure messages, since several cases share a collection and name.
    const char* what;
    const char* collection;
    Strings folders;
    const char* name;
    // A null pointer means that no request may be found.
    const char* wantID;
  } cases[] = {
      {"blank collection as Requests", "Requests", {}, "Ping", "blank"},
      {"Requests in any case", " rEqUeStS ", {}, "ping", "blank"},
      {"blank typed collection", "", {}, "Ping", "blank"},
      {"collection ignoring case and spaces", " shop ", {"Orders"}, "LIST", "shop"},
      {"folder case matters", "Shop", {"orders"}, "List", nullptr},
      {"folder count must match", "Shop", {}, "List", nullptr},
      {"deeper folder count", "Shop", {"Orders", "x"}, "List", nullptr},
      {"stored folder untrimmed", "Shop", {"Orders"}, "Spaced", nullptr},
      {"stored folder matched exactly", "Shop", {" Orders "}, "Spaced", "spaced"},
      {"blank stored folder still counts", "Shop", {"Orders"}, "Deep", nullptr},
      {"blank stored folder by exact list", "Shop", {"Orders", ""}, "Deep", "blankdir"},
      {"stored name untrimmed", "Shop", {}, "Padded", nullptr},
      {"name with slash found as name", "Shop", {}, "a/b", "slash"},
      {"path shown for name with slash", "Shop", {"a"}, "b", nullptr},
      {"first of two at same place", "SHOP", {"Orders"}, "DUP", "dup1"},
      {"identifiers play no part", "Shop", {}, "id-as-name", nullptr},
  };
  for (const auto& c : cases) {
    auto got = findRequestByPath(list, c.collection, c.folders, c.name);
    if (c.wantID == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.what;
    } else {
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(got->ID, c.wantID) << c.what;
    }
  }
}

// The trimmed query is sought anywhere in the shown path, ignoring case, so it can span a
// separator, as "s/h" does in "Requests/health". Requests with equal paths each give an entry, and
// a blank query gives none instead of everything.
TEST(FindRequestPathsContaining, Cases) {
  const std::vector<api::Request> list = {
      req("1", "Shop", Strings{"Orders"}, "List"),   req("2", "", std::nullopt, "Ping"),
      req("3", "Requests", Strings{" "}, "health"),  req("4", "shop", Strings{"Orders"}, "List"),
      req("5", "Billing", std::nullopt, "Invoices"), req("6", "Shop", Strings{"Orders"}, "List"),
  };
  const struct {
    const char* query;
    Strings want;
  } cases[] = {
      // Sorted in byte order: upper case before lower case.
      {"shop/orders", {"Shop/Orders/List", "Shop/Orders/List", "shop/Orders/List"}},
      {" REQUESTS ", {"Requests/Ping", "Requests/health"}},
      {"i",
       {"Billing/Invoices", "Requests/Ping", "Shop/Orders/List", "Shop/Orders/List",
        "shop/Orders/List"}},
      {"s/h", {"Requests/health"}},  // the blank folder is not part of the shown path
      {" \t", {}},
      {"", {}},
      {"nothing", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(findRequestPathsContaining(list, c.query), c.want) << c.query;
}

// The folders act as a prefix compared segment by segment: {"A"} takes in "A" and "A/B" but not
// "AB", "a" or a list that starts with a blank folder. An empty prefix selects the whole
// collection, and matches keep their list order.
TEST(FilterRequestsByPath, Cases) {
  const std::vector<api::Request> list = {
      req("top", "Shop", std::nullopt, "Top"),
      req("a", "Shop", Strings{"A"}, "InA"),
      req("ab", "shop ", Strings{"A", "B"}, "InAB"),
      req("AB", "Shop", Strings{"AB"}, "InABfolder"),
      req("lower", "Shop", Strings{"a"}, "Lower"),
      req("blank", "Shop", Strings{"", "A"}, "Blank"),
      req("def1", "", std::nullopt, "D1"),
      req("def2", "Requests", Strings{"A"}, "D2"),
      req("other", "Billing", Strings{"A"}, "Other"),
  };
  const struct {
    const char* collection;
    Strings folders;
    Strings want;
  } cases[] = {
      {"Shop", {}, {"top", "a", "ab", "AB", "lower", "blank"}},
      {" SHOP", {"A"}, {"a", "ab"}},
      {"Shop", {"A", "B"}, {"ab"}},
      {"Shop", {"A", "B", "C"}, {}},
      {"Shop", {"a"}, {"lower"}},
      {"Shop", {""}, {"blank"}},
      {"", {}, {"def1", "def2"}},
      {"requests", {"A"}, {"def2"}},
      {"Nowhere", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(filterRequestsByPath(list, c.collection, c.folders)), c.want) << c.collection;
  }
}

}  // namespace
}  // namespace kelvast::collections
