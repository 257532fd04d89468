/*
 * Checks the JSON layer in both directions: strings, numbers and value trees written as text, text
 * parsed into trees, and text decoded into the api records and encoded from them. Expected output
 * and error messages are compared as exact text, so a change of wording or number format shows up
 * here. The later tests read one request list through two decoders, the full record and its
 * outline, and require the same verdict and the same names from both. An outline's strings can
 * point into the reply text and its lists take memory from an arena, so both must outlive it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/records.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kelvast {
namespace {

using json::Value;

// appendString adds the surrounding quotes itself and appends to what is there, so starting from
// an empty string gives one complete JSON literal.
std::string jsonQuoted(std::string_view s) {
  std::string out;
  json::appendString(out, s);
  return out;
}

TEST(JsonWriter, EscapesStrings) {
  // The inputs are std::string because one of them is a single zero byte, which needs an explicit
  // length: built from a plain literal it would be empty. The literals with \xFF are split since a
  // following b would be read as another hex digit.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f", 4), R"("\u0008\u000c\u0001\u001f")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b\xC3",
       R"("a\ufffdb\ufffd")"},
      {"/", R"("/")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jsonQuoted(c.in), c.want) << c.want;
}

// Magnitudes from 1e-6 up to but not including 1e21 are written without an exponent, those outside
// with one. Only the digits needed to read the same double back are kept and the rest are filled
// with zeros, so 2^63, 9223372036854775808, comes out as 9223372036854776000. 9007199254740993 is
// 2^53 + 1, which no double holds: the literal is already ...992 before the writer sees it.
// Negative zero keeps its sign.
TEST(JsonWriter, FormatsNumbersShortest) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {100, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.2345e-7, "1.2345e-7"},
      {-2.5e22, "-2.5e+22"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
      {1e300, "1e+300"},
      {9007199254740993.0, "9007199254740992"},
      {12345678901234567890.0, "12345678901234567000"},
      {0x1p63, "9223372036854776000"},
      {-0x1p64, "-18446744073709552000"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, because appendNumber adds to the end of what it is given.
    std::string out;
    json::appendNumber(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// The members arrive as b, a, c and leave sorted at every depth, z and a inside the array too.
// Empty objects and arrays stay on one line even when indented, and no newline follows the last
// brace.
TEST(JsonWriter, IndentsWithSortedMembers) {
  auto v = json::parse(R"({"b":[1,{"z":null,"a":true}],"a":{},"c":[]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::writeIndented(*v),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"a\": true,\n      \"z\": null\n"
            "    }\n  ],\n  \"c\": []\n}");
  EXPECT_EQ(json::writeCompact(*v), R"({"a":{},"b":[1,{"a":true,"z":null}],"c":[]})");
}

// A surrogate pair joins into one code point, here four bytes of UTF-8. Broken text is repaired
// rather than refused: a lone surrogate becomes U+FFFD (EF BF BD) and the x after it is kept, and
// the two-byte overlong form gives two replacements, one for each byte.
TEST(JsonReader, ParsesStringsAndEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("a\u00e9\n\/")", "a\xC3\xA9\n/"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},  // lone high surrogate
      {R"("\ude00")", "\xEF\xBF\xBD"},    // lone low surrogate
      {"\"a\xFF\xFE"
       "b\"",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong '/'
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().message;
    EXPECT_EQ(v->asString(), c.want) << c.in;
  }
}

// Besides broken syntax this covers input that some parsers let through: a byte order mark, a raw
// control character inside a string, leading zeros, trailing commas, and 1e400, which is too large
// for a double.
TEST(JsonReader, RejectsMalformedInput) {
  const char* cases[] = {
      "",          "   ",   "\xEF\xBB\xBF{}",
      "{} x",      "[1,]",  "{\"a\":1,}",
      "01",        "1.",    ".5",
      "+1",        "1e",    "tru",
      "nul",       "\"abc", "\"a\x01\"",
      "\"\\x\"",   "[1 2]", "{\"a\" 1}",
      "{a:1}",     "1e400", "-",
      "\"\\u12\"", "[",     "NaN",
  };
  for (const char* c : cases) {
    auto v = json::parse(c);
    EXPECT_FALSE(v) << "accepted: " << c;
  }
  // Offsets count from zero: in "{} x" the x is at index 3. An early end of input is reported
  // without an offset.
  EXPECT_EQ(json::parse("").error().message, "invalid JSON: unexpected end of input");
  EXPECT_EQ(json::parse("{} x").error().message,
            "invalid JSON: unexpected text after the value at offset 3");
}

// A number too small for a double, 1e-400, is read as 0, unlike one that is too large, which is
// refused. All four JSON whitespace characters may surround the value.
TEST(JsonReader, AcceptsEdgeValues) {
  auto v = json::parse(" \t\r\n[1e-400, -0, 1E+2, 0.5, \"\", {}, []] \n");
  ASSERT_TRUE(v) << v.error().message;
  const auto& a = v->asArray();
  EXPECT_EQ(a[0].asNumber(), 0);
  EXPECT_EQ(a[2].asNumber(), 100);
  // When a key occurs twice the last value stays.
  EXPECT_EQ(json::parse(R"({"a":1,"a":2})")->asObject().at("a").asNumber(), 2);
}

// The brackets are balanced, so only the depth can be the reason for refusing the first text. The
// second passes only while kMaxDepth allows 100 levels.
TEST(JsonReader, BoundsNesting) {
  std::string deep(json::kMaxDepth + 1, '[');
  deep += std::string(json::kMaxDepth + 1, ']');
  EXPECT_FALSE(json::parse(deep));
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(json::parse(ok));
}

// A key that differs from the field's name only in case still fills it, so "Name" sets the field
// first and the exact "name" then overwrites it. The unknown "extra" is skipped along with
// everything nested in it, and a null list stays unset.
TEST(JsonCodec, DecodesRecordsWithCaseFallbackAndDuplicates) {
  auto t = json::decode<api::Team>(
      R"({"_id":"t1","Name":"ignored","name":"Core","OWNER":"u1","extra":{"x":[1,2]},"members":null})");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->ID, "t1");
  EXPECT_EQ(t->Name, "Core");  // the later of two matching keys wins
  EXPECT_EQ(t->Owner, "u1");
  EXPECT_FALSE(t->Members.has_value());

  // U+212A is the Kelvin sign, which Unicode case folding turns into k. Matching without case
  // applies to member names only, so as a value it keeps its own three bytes.
  auto k = json::decode<api::Team>(R"({"NAME":"\u212a"})");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Name, "\xE2\x84\xAA");
}

// A member whose name starts with a field's name, or is a field's name cut short, is another
// member; so is one whose name holds an escape until it is decoded.
TEST(JsonCodec, MemberNamesMatchWhole) {
  // The near misses carry types their neighbours would refuse, such as a number for "_ids" or a
  // string for "orders", so a match on part of a name fails the decoding instead of passing
  // unnoticed.
  auto r = json::decode<api::Request>(
      R"({"_ids":1,"names":[],"nam":{},"name":"n","headers":[{"keys":1,"key":"k","value":"v"}],)"
      R"("order":4,"orders":"x","\u0075rl":"u","method":"m\u0065"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->ID, "");
  EXPECT_EQ(r->Name, "n");
  ASSERT_TRUE(r->Headers.has_value());
  EXPECT_EQ((*r->Headers)[0].Key, "k");
  EXPECT_EQ(r->Order, 4);
  EXPECT_EQ(r->URL, "u");
  EXPECT_EQ(r->Method, "me");
}

// A list is an optional around a vector, hence the value() before the elements. A user given as
// null stays unset, while one given as an object is set even when it holds a single member.
TEST(JsonCodec, DecodesListsAndOptionalRecords) {
  auto teams = json::decode<api::List<api::Team>>(
      R"([{"_id":"a","members":[{"email":"x@y","user":null},{"user":{"id":"u"}}]}])");
  ASSERT_TRUE(teams) << teams.error().message;
  ASSERT_EQ(teams->value().size(), 1u);
  const auto& members = *teams->value()[0].Members;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_FALSE(members[0].User.has_value());
  ASSERT_TRUE(members[1].User.has_value());
  EXPECT_EQ(members[1].User->ID, "u");

  // A top-level null decodes successfully to a list without a value, which is not the same as an
  // empty list.
  auto none = json::decode<api::List<api::Team>>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // An empty array does set the list. The difference has to survive decoding because encoding
  // writes [] for the one and null for the other.
  auto empty = json::decode<api::Environment>(R"({"variables":[]})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->Variables.has_value());
  EXPECT_TRUE(empty->Variables->empty());
}

// Null is accepted for a string, an integer, a list and the record itself; each keeps the value it
// was constructed with.
TEST(JsonCodec, NullLeavesZeroValues) {
  auto r = json::decode<api::Request>(R"({"name":null,"order":null,"headers":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Name, "");
  EXPECT_EQ(r->Order, 0);
  auto whole = json::decode<api::Request>("null");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Name, "");
}

// The message leads to the exact place: member names joined by dots, with the element's index in
// brackets. 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so it is
// refused as an integer although it is a whole number.
TEST(JsonCodec, RejectsWrongTypesNamingTheMember) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"name":5})", "cannot decode JSON member \"name\": expected a string, found a number"},
      {R"({"order":1.5})",
       "cannot decode JSON member \"order\": expected an integer, found the number 1.5"},
      {R"({"order":9223372036854775808})",
       "cannot decode JSON member \"order\": expected an integer, found the number "
       "9223372036854775808"},
      {R"({"order":"1"})",
       "cannot decode JSON member \"order\": expected an integer, found a string"},
      {R"({"headers":{}})",
       "cannot decode JSON member \"headers\": expected an array, found an object"},
      {R"({"headers":[{"key":true}]})",
       "cannot decode JSON member \"headers[1].key\": expected a string, found a boolean"},
      {"[]", "cannot decode JSON value: expected an object, found an array"},
  };
  // The element index in the path counts from zero.
  cases[5].want =
      "cannot decode JSON member \"headers[0].key\": expected a string, found a boolean";
  for (const auto& c : cases) {
    auto r = json::decode<api::Request>(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message, c.want);
  }
  // In a list of plain strings the path ends at the index: the number is the second element, so it
  // is [1].
  auto b = json::decode<api::Workspace>(R"({"sharedWith":["a",1]})");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message,
            "cannot decode JSON member \"sharedWith[1]\": expected a string, found a number");
  // A string that spells a boolean is not converted into one.
  auto flag = json::decode<api::User>(R"({"isAdmin":"true"})");
  ASSERT_FALSE(flag);
}

// Header values have no fixed type, so each is kept as a Value of the kind it had in the text. A
// null stays in the map as a null value, so at("C") finds it.
TEST(JsonCodec, AnyTypedValuesKeepTheirType) {
  auto rr = json::decode<api::RunResponse>(
      R"({"status":200,"headers":{"B":[1,"x"],"A":1000000,"C":null,"D":{"k":false}}})");
  ASSERT_TRUE(rr) << rr.error().message;
  const auto& h = *rr->Headers;
  EXPECT_EQ(h.at("A").kind(), Value::Kind::Number);
  EXPECT_EQ(h.at("B").asArray()[1].asString(), "x");
  EXPECT_TRUE(h.at("C").isNull());
  // An untyped value still goes through the number check: 1e400 is refused here as well.
  EXPECT_FALSE(json::decode<api::RunResponse>(R"({"headers":{"a":1e400}})"));

  auto auth = json::decode<api::AuthResponse>(R"({"token":"t","tokenScope":["read",2.5]})");
  ASSERT_TRUE(auth);
  EXPECT_EQ(json::writeCompact(auth->TokenScope), R"(["read",2.5])");
}

// Records keep the order of their fields, unlike parsed objects, whose members are sorted. Nothing
// is left out: empty strings, zeros and false are written, and a list or record without a value
// becomes null.
TEST(JsonCodec, EncodesRecordsInDeclaredOrderWithNullLists) {
  api::Request r;
  r.Name = "a<b>&c";
  r.Method = "GET";
  EXPECT_EQ(json::encode(r),
            R"({"_id":"","workspace":"","name":"a\u003cb\u003e\u0026c","url":"","method":"GET",)"
            R"("requestCollection":"","folderPath":null,"headers":null,"body":"","bodyMode":"",)"
            R"("bodyType":"","formData":null,"urlEncoded":null,"order":0})");

  api::TeamMember m;
  EXPECT_EQ(json::encode(m), R"({"email":"","joinKey":"","user":null,"joinedAt":""})");

  // Decoding then encoding drops the unknown "extra", keeps the empty "variables" as [] and writes
  // the list that was never given as null.
  auto env = json::decode<api::Environment>(R"({"_id":"e","variables":[],"extra":1})");
  ASSERT_TRUE(env);
  EXPECT_EQ(json::encode(*env),
            R"({"_id":"e","workspace":"","name":"","owner":"","isPrivate":false,)"
            R"("sharedWith":null,"variables":[]})");

  // The password is inserted first but written second, because a std::map iterates in key order.
  std::map<std::string, std::string> body{{"password", "p"}, {"email", "e"}};
  EXPECT_EQ(json::encode(body), R"({"email":"e","password":"p"})");
}

// The input is already in the writer's own form, with sorted keys, shortest numbers and < escaped,
// so the output can be compared with the input itself. A case in any other spelling would need its
// own expected text.
TEST(JsonCodec, RoundTripsAnyValue) {
  const char* in = R"({"a":[true,false,null,-1.25e-9,"x\u003c"],"b":{"c":1e+21}})";
  auto v = json::parse(in);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::writeCompact(*v), in);
}

// The outline of a request list must refuse what the full list refuses, with the same message,
// and read the same names where both accept.
void expectOutlineAgrees(const std::string& text) {
  auto full = json::decode<api::List<api::Request>>(text);
  // Declared before the outline so that it is destroyed after it, since the outline's lists use
  // its memory.
  json::Arena arena;
  auto outline = json::decode<api::List<api::RequestOutline>>(text, &arena);
  // When the two disagree exactly one of them holds an error, and the message prints that one. A
  // failed ASSERT leaves only this helper, so the caller goes on with its next case.
  ASSERT_EQ(full.has_value(), outline.has_value())
      << text << "\n"
      << (full ? outline.error().message : full.error().message);
  if (!full) {
    EXPECT_EQ(outline.error().message, full.error().message) << text;
    return;
  }
  // Both accepted the text, but null gives a list without a value, which must be told apart before
  // the sizes are compared.
  ASSERT_EQ(full->has_value(), outline->has_value()) << text;
  if (!full->has_value()) return;
  ASSERT_EQ((*full)->size(), (*outline)->size()) << text;
  for (size_t i = 0; i < (*full)->size(); ++i) {
    const api::Request& f = (**full)[i];
    const api::RequestOutline& o = (**outline)[i];
    EXPECT_EQ(o.Name, f.Name) << text;
    EXPECT_EQ(o.RequestCollection, f.RequestCollection) << text;
    ASSERT_EQ(o.FolderPath.has_value(), f.FolderPath.has_value()) << text;
    if (f.FolderPath) {
      // The outline's path is a different list type, so its elements are copied into strings to
      // compare them with the full record's.
      EXPECT_EQ(std::vector<std::string>(o.FolderPath->begin(), o.FolderPath->end()), *f.FolderPath)
          << text;
    }
  }
}

// No row says whether it should be accepted; the helper only requires both decoders to agree. A
// change that makes both wrong in the same way therefore passes here and has to be caught by the
// tests above.
TEST(JsonCodec, OutlineRefusesAndReadsAsTheFullRecord) {
  const std::string cases[] = {
      // Accepted: the members a listing keeps, with escapes and invalid bytes, and what it skips.
      R"([{"_id":"r1","workspace":"w","name":"List \"all\"","url":"{{base}}/x","method":"GET",)"
      R"("requestCollection":"Sh\u00f6p","folderPath":["a\/b","\ud83d\ude00"],)"
      R"("headers":[{"key":"Accept","value":"*/*"},null],"body":"{\"q\":\"\\u0041\"}",)"
      R"("bodyMode":"raw","bodyType":"json","formData":null,"urlEncoded":[],"order":-3}])",
      "[{\"name\":\"a\xFF\xFE\",\"folderPath\":[\"\xC0\xAF\"],\"body\":\"\xFF\"}]",
      R"([{"order":2,"name":"b","requestCollection":"c","_id":"x"},{},null])",
      R"([{"NAME":"upper","FolderPath":["f"],"Requestcollection":"k"}])",
      R"([{"na\u006de":"escaped key","\u212aey":1}])",
      R"([{"name":"first","name":"second","folderPath":["a"],"folderPath":null}])",
      R"([{"nam":1,"names":2,"name":"exact","extra":{"deep":[[{"x":null}]]}}])",
      R"([{"_ids":1,"names":[],"name":"n","headers":[{"keys":1,"key":"k"}],"orders":"o"}])",
      " [ { \"name\" : \"spaced\" ,\n\t\"folderPath\" : [ \"x\" , \"y\" ] } ] ",
      R"([{"name":null,"folderPath":null,"headers":null,"order":null}])",
      "null",
      "[]",
      // Refused for the type of a member the listing does not keep.
      R"([{"name":"x","order":"1"}])",
      R"([{"name":"x","order":1.5}])",
      R"([{"name":"x","order":9223372036854775808}])",
      R"([{"name":"x","headers":{}}])",
      R"([{"name":"x","headers":[{"key":true}]}])",
      R"([{"name":"x","headers":[{"value":"v"},{"value":[]}]}])",
      R"([{"name":"x","formData":[{"key":"k","value":{}}]}])",
      R"([{"name":"x","url":5}])",
      R"([{"name":"x","body":["b"]}])",
      R"([{"name":"x","HEADERS":[1]}])",
      // Refused for the type of a member it keeps, or of the record.
      R"([{"name":5}])",
      R"([{"folderPath":["a",1]}])",
      R"([{"requestCollection":{}}])",
      R"([5])",
      R"({"name":"x"})",
      // Refused for the syntax of a skipped string.
      R"([{"body":"bad \x escape"}])",
      R"([{"body":"short \u12 escape"}])",
      "[{\"body\":\"control \x01 char\"}]",
      R"([{"body":"unterminated)",
      R"([{"body":"ends in a backslash\)",
      R"([{"url":"\u00)",
      // Refused for the syntax around members.
      R"([{"name" "x"}])",
      R"([{"name":"x" "url":"y"}])",
      R"([{"name":"x",}])",
      R"([{"name":"x"])",
      R"([{"name)",
      R"([{"name":)",
      R"([{"name":"x"},])",
      "[{\"name\":\"x\"}] x",
      "\xEF\xBB\xBF[]",
  };
  for (const std::string& c : cases)
    expectOutlineAgrees(c);

  // The brackets sit inside the list and its object, so the nesting goes two levels past
  // kMaxDepth, within a member that neither record has.
  std::string deep = R"([{"extra":)" + std::string(json::kMaxDepth, '[') +
                     std::string(json::kMaxDepth, ']') + "}]";
  expectOutlineAgrees(deep);
}

// Strings are read sixteen bytes at a time, and short ones apart: every kind of byte that ends
// the plain run, at every place around those boundaries, in a skipped and in a kept member, at
// the end of the input too.
TEST(JsonCodec, OutlineReadsStringsAcrossEveryBoundary) {
  const std::string specials[] = {
      "\\\"", "\\\\", "\\/",  "\\n",  "\\u00e9",  "\\ud83d\\ude00", "\\ud83d", "\\u12", "\\x",
      "\x01", "\x1f", "\x7f", "\xff", "\xc3\xa9", "\xe2\x82",       "\"",      "\\",
  };
  // Lengths up to 40 cover two whole blocks of sixteen and eight bytes more, with the special at
  // each position, its own bytes coming on top. That makes 861 placements for each of the 17
  // specials.
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (const std::string& special : specials) {
        const std::string text = std::string(at, 'a') + special + std::string(length - at, 'b');
        // The same text goes into body, which the outline skips, and into name, which it keeps, so
        // both ways of reading a string meet it.
        const std::string body = R"([{"body":")" + text + R"(","name":")" + text + "\"";
        expectOutlineAgrees(body + R"(,"folderPath":[")" + text + "\"]}]");
        // Without the rest of the record the input stops right at the last quote, so reading
        // beyond the end would matter here.
        expectOutlineAgrees(body);
      }
    }
  }
}

// Lists read into a reserved arena, whether they fit its block or grow past it, stay as read
// when the arena moves (as a listing returned from the client moves it).
TEST(JsonCodec, OutlineListsInAReservedArenaOutliveAMove) {
  // Each path has three elements, the middle one with an escape, so its decoded text cannot simply
  // be a piece of the reply.
  std::string reply = "[";
  for (int i = 0; i < 200; ++i) {
    if (i > 0) reply += ',';
    const std::string n = std::to_string(i);
    reply += R"({"name":"r)" + n + R"(","folderPath":["a)" + n + R"(","b\u00e9","c)" + n + R"("]})";
  }
  reply += "]";
  // 0, 1 and 100 bytes are too few for 200 lists of three strings, so the arena has to grow; 64 <<
  // 10 is 65536 bytes, about 327 for each record.
  for (size_t reserved : {size_t{0}, size_t{1}, size_t{100}, size_t{64} << 10}) {
    json::Arena kept;  // declared first: the lists give their memory back before it goes
    api::List<api::RequestOutline> listed;
    {
      json::Arena arena;
      arena.reserve(reserved);
      auto decoded = json::decodeOver(reply, listed, &arena);
      ASSERT_TRUE(decoded) << decoded.error().message;
      // The lists already point into the arena's memory when it moves, so the move must hand over
      // the blocks at their old addresses. The inner arena then ends with this scope, and the
      // reads below depend on kept alone.
      kept = std::move(arena);
    }
    ASSERT_EQ(listed->size(), 200u);
    for (size_t i = 0; i < 200; ++i) {
      const api::RequestOutline& o = (*listed)[i];
      const std::string n = std::to_string(i);
      ASSERT_TRUE(o.FolderPath) << reserved;
      EXPECT_EQ(std::vector<std::string>(o.FolderPath->begin(), o.FolderPath->end()),
                (std::vector<std::string>{"a" + n, "b\xC3\xA9", "c" + n}))
          << reserved << " " << i;
    }
  }
}

TEST(JsonCodec, OutlineViewsLookIntoTheReplyUnlessEscaped) {
  const std::string reply = R"([{"name":"plain","requestCollection":"c\u00e9"}])";
  json::Arena arena;
  auto listed = json::decode<api::List<api::RequestOutline>>(reply, &arena);
  ASSERT_TRUE(listed) << listed.error().message;
  const api::RequestOutline& o = (**listed)[0];
  // Comparing addresses, not contents, is what shows that nothing was copied.
  EXPECT_EQ(o.Name.data(), reply.data() + reply.find("plain"));
  EXPECT_EQ(o.RequestCollection, "c\xC3\xA9");
  const bool inReply = o.RequestCollection.data() >= reply.data() &&
                       o.RequestCollection.data() < reply.data() + reply.size();
  EXPECT_FALSE(inReply);
}

}  // namespace
}  // namespace kelvast
