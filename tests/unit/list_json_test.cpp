// The lists' --json documents in-process: each checked against its schema (the members, their
// types and their order), and against the exact text where the order of elements matters.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "commands/json_list.h"
#include "in_process.h"
#include "json/reader.h"
#include "json/value.h"
#include "small_stack.h"

namespace kelvast::testutil {
namespace {

// A schema: "string" or "boolean" for a leaf, [element] for an array, and for an object its
// members in the order they must come, each with its own schema.
struct Schema {
  std::string_view type;  // "string", "boolean", "array", "object"
  std::vector<std::pair<std::string, Schema>> members = {};
  std::vector<Schema> element = {};  // one schema, for an array
};

const Schema kString{"string"};
const Schema kBoolean{"boolean"};
Schema arrayOf(Schema element) {
  return {"array", {}, {std::move(element)}};
}
Schema object(std::vector<std::pair<std::string, Schema>> members) {
  return {"object", std::move(members)};
}

// The keys of every object of text in the order written, depth first: json::Value keeps them
// sorted, so the order is read from the text itself.
void keysInOrder(std::string_view text, std::vector<std::string>& keys) {
  // A key is a string followed by ':'; a value is followed by ',' or a line feed.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    size_t end = i + 1;
    while (end < text.size() && text[end] != '"')
      end += text[end] == '\\' ? size_t{2} : size_t{1};
    if (end + 1 < text.size() && text[end + 1] == ':')
      keys.emplace_back(text.substr(i + 1, end - i - 1));
    i = end;
  }
}

// The keys a value of this schema must show, in the same depth-first order.
void expectedKeys(const json::Value& v, const Schema& schema, std::vector<std::string>& keys) {
  if (schema.type == "array") {
    for (const json::Value& e : v.asArray())
      expectedKeys(e, schema.element[0], keys);
  } else if (schema.type == "object") {
    for (const auto& [name, member] : schema.members) {
      keys.push_back(name);
      expectedKeys(v.asObject().at(name), member, keys);
    }
  }
}

::testing::AssertionResult matchesTypes(const json::Value& v, const Schema& schema,
                                        const std::string& where) {
  using K = json::Value::Kind;
  const K want = schema.type == "string"    ? K::String
                 : schema.type == "boolean" ? K::Bool
                 : schema.type == "array"   ? K::Array
                                            : K::Object;
  if (v.kind() != want) return ::testing::AssertionFailure() << where << " is not " << schema.type;
  if (want == K::Array) {
    for (size_t i = 0; i < v.asArray().size(); ++i) {
      auto r =
          matchesTypes(v.asArray()[i], schema.element[0], where + "[" + std::to_string(i) + "]");
      if (!r) return r;
    }
  } else if (want == K::Object) {
    if (v.asObject().size() != schema.members.size())
      return ::testing::AssertionFailure() << where << " has " << v.asObject().size() << " members";
    for (const auto& [name, member] : schema.members) {
      auto it = v.asObject().find(name);
      if (it == v.asObject().end())
        return ::testing::AssertionFailure() << where << " lacks " << name;
      auto r = matchesTypes(it->second, member, where + "." + name);
      if (!r) return r;
    }
  }
  return ::testing::AssertionSuccess();
}

// One JSON document, two-space indented, one final line feed, the schema's members in its order.
::testing::AssertionResult matchesSchema(const std::string& text, const Schema& schema) {
  if (text.empty() || text.back() != '\n')
    return ::testing::AssertionFailure() << "no final line feed: " << text;
  if (text.size() > 1 && text[text.size() - 2] == '\n')
    return ::testing::AssertionFailure() << "more than one final line feed";
  json::Value v;
  json::Reader reader(text);
  if (auto r = reader.readValue(v); !r) return ::testing::AssertionFailure() << r.error().message();
  if (reader.peek() != '\0') return ::testing::AssertionFailure() << "more than one document";
  if (auto r = matchesTypes(v, schema, "$"); !r) return r;
  std::vector<std::string> written;
  std::vector<std::string> wanted;
  keysInOrder(text, written);
  expectedKeys(v, schema, wanted);
  if (written != wanted) return ::testing::AssertionFailure() << "keys out of order in " << text;
  return ::testing::AssertionSuccess();
}

const Schema kTeams = arrayOf(object({{"id", kString}, {"name", kString}, {"owner", kBoolean}}));
const Schema kNamedDefaults =
    arrayOf(object({{"id", kString}, {"name", kString}, {"default", kBoolean}}));
const Schema kFound = arrayOf(object({{"path", kString}, {"id", kString}}));
const Schema kKeys = arrayOf(object({{"key", kString}, {"isSecret", kBoolean}}));
const Schema kValue = object({{"key", kString}, {"value", kString}, {"isSecret", kBoolean}});
const Schema kRequest =
    object({{"id", kString}, {"name", kString}, {"method", kString}, {"path", kString}});
// Folders nest as deep as the fixture goes.
Schema folderSchema(int depth) {
  std::vector<std::pair<std::string, Schema>> members{{"name", kString}};
  members.push_back({"folders", depth > 0 ? arrayOf(folderSchema(depth - 1)) : arrayOf(kString)});
  members.push_back({"requests", arrayOf(kRequest)});
  return object(std::move(members));
}
const Schema kCollections = object({{"collections", arrayOf(folderSchema(3))}});

class ListJSON : public InProcess {
 protected:
  void SetUp() override {
    InProcess::SetUp();
    cfg.LastWorkspaceID = "w2";
    cfg.LastEnvironment = "prod";
    service->answer("GET", "/api/auth/token-login", R"({"token":"","user":{"id":"u1"}})");
    service->answer("GET", "/api/teams",
                    R"([{"_id":"t1","name":"Core","owner":"u1","members":[{"email":"a@x",)"
                    R"("joinKey":"jk"}]},{"_id":"t2","name":"Ops","owner":"u2"}])");
    service->answer("GET", "/api/workspaces",
                    R"([{"_id":"w1","name":"Main","owner":"u9"},{"_id":"w2","name":"Second"}])");
    service->answer("GET", "/api/environments?workspaceId=w2",
                    R"([{"_id":"e1","name":"Dev","variables":[{"key":"b","value":"2"},)"
                    R"({"key":"a","value":"s3\"<cr>","isSecret":true}]},)"
                    R"({"_id":"e2","name":"Prod","owner":"u1"}])");
    // Names that sort differently by case and by bytes, a folder and a request of one name,
    // a blank collection, a name saved twice, and a collection spelt two ways.
    service->answer(
        "GET", "/api/requests?workspaceId=w2",
        R"([{"_id":"r1","name":"b","requestCollection":"Shop","folderPath":["Orders"],"method":"GET"},)"
        R"({"_id":"r2","name":"A","requestCollection":"shop","folderPath":["Orders"],"method":"POST"},)"
        R"({"_id":"r3","name":"Orders","requestCollection":"Shop","method":"GET"},)"
        R"({"_id":"r4","name":"Deep","requestCollection":"Shop","folderPath":["Orders","x","y"],"method":"PUT"},)"
        R"({"_id":"r5","name":"Ping","requestCollection":" ","method":"GET"},)"
        R"({"_id":"r6","name":"b","requestCollection":"Shop","folderPath":["Orders"],"method":"DELETE"},)"
        R"({"_id":"r7","name":"Zed","requestCollection":"Shop","folderPath":["archive"],"method":"GET"}])");
  }
};

TEST_F(ListJSON, EveryListMatchesItsSchema) {
  struct Case {
    std::vector<std::string> args;
    const Schema& schema;
  } cases[] = {
      {{"team", "list", "--json"}, kTeams},
      {{"workspace", "list", "--json"}, kNamedDefaults},
      {{"environment", "list", "--json"}, kNamedDefaults},
      {{"environment", "list-key", "--env", "dev", "--json"}, kKeys},
      {{"environment", "get-value", "--json", "--env", "dev", "--key", "a"}, kValue},
      {{"collection", "find", "--json", "b"}, kFound},
      {{"collection", "find-request", "--name", "b", "--json"}, kFound},
      {{"collection", "list", "--json"}, kCollections},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Ran r = run(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(matchesSchema(r.out, c.schema));
  }
}

TEST_F(ListJSON, ElementsComeInThePlainOutputsOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"team", "list", "--json"},
       "[\n"
       "  {\n    \"id\": \"t1\",\n    \"name\": \"Core\",\n    \"owner\": true\n  },\n"
       "  {\n    \"id\": \"t2\",\n    \"name\": \"Ops\",\n    \"owner\": false\n  }\n"
       "]\n"},
      {{"workspace", "list", "--json"},
       "[\n"
       "  {\n    \"id\": \"w1\",\n    \"name\": \"Main\",\n    \"default\": false\n  },\n"
       "  {\n    \"id\": \"w2\",\n    \"name\": \"Second\",\n    \"default\": true\n  }\n"
       "]\n"},
      // The default environment matches ignoring case, as in the table.
      {{"environment", "list", "--json"},
       "[\n"
       "  {\n    \"id\": \"e1\",\n    \"name\": \"Dev\",\n    \"default\": false\n  },\n"
       "  {\n    \"id\": \"e2\",\n    \"name\": \"Prod\",\n    \"default\": true\n  }\n"
       "]\n"},
      {{"environment", "list-key", "--env", "dev", "--json"},
       "[\n"
       "  {\n    \"key\": \"a\",\n    \"isSecret\": true\n  },\n"
       "  {\n    \"key\": \"b\",\n    \"isSecret\": false\n  }\n"
       "]\n"},
      // The value in clear, as the plain output prints it, escaped as JSON.
      {{"environment", "get-value", "--env", "dev", "--key", "a", "--json"},
       "{\n  \"key\": \"a\",\n  \"value\": \"s3\\\"\\u003ccr\\u003e\",\n  \"isSecret\": true\n}\n"},
      // Byte order of the paths; one path saved twice keeps the list's order.
      // Each path spells the collection as its own request stored it.
      {{"collection", "find", "ORDERS/", "--json"},
       "[\n"
       "  {\n    \"path\": \"Shop/Orders/b\",\n    \"id\": \"r1\"\n  },\n"
       "  {\n    \"path\": \"Shop/Orders/b\",\n    \"id\": \"r6\"\n  },\n"
       "  {\n    \"path\": \"Shop/Orders/x/y/Deep\",\n    \"id\": \"r4\"\n  },\n"
       "  {\n    \"path\": \"shop/Orders/A\",\n    \"id\": \"r2\"\n  }\n"
       "]\n"},
      {{"collection", "find-request", "--json", "--name", "B"},
       "[\n"
       "  {\n    \"path\": \"Shop/Orders/b\",\n    \"id\": \"r1\"\n  },\n"
       "  {\n    \"path\": \"Shop/Orders/b\",\n    \"id\": \"r6\"\n  }\n"
       "]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Ran r = run(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(ListJSON, CollectionListNestsTheTreeInItsOrder) {
  // The tree shows the same order: the blank collection as Requests after Shop, folders before
  // requests, each by lower-cased name.
  ASSERT_EQ(run({"collection", "list"}).out,
            "Requests\n`-- Ping\n\nShop\n|-- archive\n|   `-- Zed\n|-- Orders\n|   |-- x\n"
            "|   |   `-- y\n|   |       `-- Deep\n|   |-- A\n|   `-- b\n`-- Orders\n");
  Ran r = run({"collection", "list", "--json"});
  ASSERT_TRUE(r.ok) << r.error;
  auto request = [](std::string_view indent, const char* id, const char* name, const char* method,
                    const char* path) {
    const std::string in(indent);
    return in + "{\n" + in + "  \"id\": \"" + id + "\",\n" + in + "  \"name\": \"" + name +
           "\",\n" + in + "  \"method\": \"" + method + "\",\n" + in + "  \"path\": \"" + path +
           "\"\n" + in + "}";
  };
  const std::string expected =
      "{\n"
      "  \"collections\": [\n"
      "    {\n"
      "      \"name\": \"Requests\",\n"
      "      \"folders\": [],\n"
      "      \"requests\": [\n" +
      request("        ", "r5", "Ping", "GET", "Requests/Ping") +
      "\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"name\": \"Shop\",\n"
      "      \"folders\": [\n"
      "        {\n"
      "          \"name\": \"archive\",\n"
      "          \"folders\": [],\n"
      "          \"requests\": [\n" +
      request("            ", "r7", "Zed", "GET", "Shop/archive/Zed") +
      "\n"
      "          ]\n"
      "        },\n"
      "        {\n"
      "          \"name\": \"Orders\",\n"
      "          \"folders\": [\n"
      "            {\n"
      "              \"name\": \"x\",\n"
      "              \"folders\": [\n"
      "                {\n"
      "                  \"name\": \"y\",\n"
      "                  \"folders\": [],\n"
      "                  \"requests\": [\n" +
      request("                    ", "r4", "Deep", "PUT", "Shop/Orders/x/y/Deep") +
      "\n"
      "                  ]\n"
      "                }\n"
      "              ],\n"
      "              \"requests\": []\n"
      "            }\n"
      "          ],\n"
      "          \"requests\": [\n" +
      request("            ", "r2", "A", "POST", "shop/Orders/A") + ",\n" +
      request("            ", "r1", "b", "GET", "Shop/Orders/b") + ",\n" +
      request("            ", "r6", "b", "DELETE", "Shop/Orders/b") +
      "\n"
      "          ]\n"
      "        }\n"
      "      ],\n"
      "      \"requests\": [\n" +
      request("        ", "r3", "Orders", "GET", "Shop/Orders") +
      "\n"
      "      ]\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(ListJSON, EmptyListsAreEmptyArrays) {
  service->answer("GET", "/api/teams", "null");
  service->answer("GET", "/api/workspaces", "[]");
  service->answer("GET", "/api/requests?workspaceId=w1", "[]");
  service->answer("GET", "/api/environments?workspaceId=w1", R"([{"_id":"e9","name":"Bare"}])");
  cfg.LastWorkspaceID = "";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"team", "list", "--json"}, "[]\n"},
      {{"workspace", "list", "--json"}, "[]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Ran r = run(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, c.out);
  }
  service->answer("GET", "/api/workspaces", R"([{"_id":"w1","name":"Main"}])");
  EXPECT_EQ(run({"collection", "list", "--json"}).out, "{\n  \"collections\": []\n}\n");
  EXPECT_EQ(run({"environment", "list-key", "--env", "Bare", "--json"}).out, "[]\n");
}

TEST_F(ListJSON, TheSwitchLeavesTheNextWordAlone) {
  // Taken as --json's value, "Orders" would leave find without a query.
  Ran r = run({"collection", "find", "--json", "Orders"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(matchesSchema(r.out, kFound));
  EXPECT_NE(r.out.find("\"Shop/Orders\""), std::string::npos);
  // "--json=" leaves it off, as for every switch.
  EXPECT_EQ(run({"workspace", "list", "--json="}).out.substr(0, 1), "+");
}

TEST_F(ListJSON, ShowsNothingThePlainOutputHides) {
  // The fixture holds an e-mail address, a join key and owners; none of them is listed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"team", "list", "--json"},
        {"workspace", "list", "--json"},
        {"environment", "list", "--json"},
        {"environment", "list-key", "--env", "dev", "--json"}}) {
    Ran r = run(args);
    ASSERT_TRUE(r.ok) << r.error;
    for (const char* hidden : {"a@x", "jk", "u1", "u2", "u9", "s3"})
      EXPECT_EQ(r.out.find(hidden), std::string::npos) << args[0] << " shows " << hidden;
  }
}

TEST_F(ListJSON, FailuresStayErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"collection", "find", "--json", "nothing-like-it"}, "no matching requests found"},
      {{"collection", "find-request", "--json", "--name", "none"}, "request not found"},
      {{"environment", "get-value", "--json", "--env", "dev", "--key", "zz"}, "key not found"},
  };
  for (const Case& c : cases) {
    Ran r = run(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.out, "");
  }
}

// Folders nest on a stack of the writer's own, and a long document leaves in pieces that add up
// to the whole.
TEST(CollectionsJSON, DeepFolderPathOnASmallStack) {
  constexpr int kDepth = 3000;
  api::Request deep;
  deep.ID = "r1";
  deep.Name = "leaf";
  deep.Method = "GET";
  deep.RequestCollection = "Deep";
  deep.FolderPath.emplace();
  for (int level = 0; level < kDepth; ++level)
    deep.FolderPath->push_back("f" + std::to_string(level));
  const std::vector<api::Request> list = {deep};
  std::string path = "Deep/";
  for (const std::string& folder : *deep.FolderPath)
    path += folder + "/";
  path += "leaf";
  EXPECT_TRUE(test_support::succeedsOnSmallStack(256 << 10, [&] {
    std::string text;
    size_t pieces = 0;
    commands::writeCollectionsJSON(
        [&](std::string_view piece) {
          text += piece;
          ++pieces;
        },
        list);
    // Too deep for the reader: each folder's name is looked for at its own indent, in turn.
    size_t at = 0;
    for (int level = 0; level < kDepth; ++level) {
      const std::string name = "\n" + std::string(10 + 4 * static_cast<size_t>(level), ' ') +
                               "\"name\": \"f" + std::to_string(level) + "\",\n";
      at = text.find(name, at);
      if (at == std::string::npos) return false;
    }
    return pieces > 1 && text.find("\"path\": \"" + path + "\"", at) != std::string::npos &&
           text.ends_with("\n  ]\n}\n");
  }));
}

}  // namespace
}  // namespace kelvast::testutil
