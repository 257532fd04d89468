// Checks of a run's result: every query and predicate against one small response, "not" and
// count, what a query that finds nothing does, the grammar's errors, the check file, --fail and
// --expect-status, and the failure line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "checks/check.h"
#include "process_env.h"
#include "report/check_line.h"

namespace kelvast::checks {
namespace {

// The response most tests here judge. Its body has a value of every JSON type, with an empty
// string, list and object for isEmpty, and its headers hold a plain value, a repeated one and an
// empty one.
exchange::RunResult sample() {
  exchange::RunResult r;
  r.response.Status = 201;
  r.response.DurationMs = 150;
  r.response.Body = R"({"state":"ok","count":3,"ratio":0.5,"items":[{"id":1},{"id":2}],)"
                    R"("name":"caf\u00e9","none":null,"flag":true,"blank":"","list":[],"obj":{}})";
  // A header sent several times is an array of its values; one sent once is a plain string.
  r.response.Headers = std::map<std::string, json::Value>{
      {"Content-Type", json::Value("application/json; charset=utf-8")},
      {"Set-Cookie", json::Value(json::Value::Array{json::Value("a=1"), json::Value("b=2")})},
      {"X-Empty", json::Value("")},
  };
  return r;
}

// One expression and the verdict it should give. actual is the text as the verdict shows it, so a
// number is 201 while a string keeps its quotes.
struct Case {
  const char* expression;
  bool passed;
  const char* actual;  // nullptr: the query found nothing; kAnyValue: something, not compared
};

// Recognised by its address, so cases must name this constant and not spell the text again.
constexpr const char* kAnyValue = "<any>";

// Parses and evaluates each case, then compares the outcome, the actual value and the stored
// expression. A failing ASSERT returns from this helper only: the cases after it are skipped, but
// the calling test goes on.
void expectVerdicts(const exchange::RunResult& result, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto check = parseCheck(c.expression);
    ASSERT_TRUE(check) << c.expression << ": " << check.error().message;
    Verdict v = evaluate(*check, result);
    EXPECT_EQ(v.passed, c.passed) << c.expression;
    // Comes before the null test, because the marker is a non-null pointer too and would be
    // compared as text.
    if (c.actual == kAnyValue) {
      EXPECT_TRUE(v.actual) << c.expression;
    } else if (c.actual) {
      EXPECT_EQ(v.actual.value_or("<none>"), c.actual) << c.expression;
    } else {
      EXPECT_FALSE(v.actual) << c.expression << ": " << *v.actual;
    }
    // The verdict keeps the check as typed, without its leading spaces.
    EXPECT_EQ(v.expression, std::string_view(c.expression)
                                .substr(std::string_view(c.expression).find_first_not_of(' ')))
        << c.expression;
  }
}

TEST(Checks, EveryQuery) {
  // Header names match in any case. $.items[*].id finds two nodes, shown as [1,2]: together they
  // do not equal 2, but they contain it. A null value exists, while a missing path gives no actual
  // at all. Cases on body and bytes that pass use kAnyValue, as their actual would be the whole
  // body.
  expectVerdicts(sample(), {
                               {"status == 201", true, "201"},
                               {"status == 200", false, "201"},
                               {"duration < 1000", true, "150"},
                               {"duration < 100", false, "150"},
                               {R"(header "content-type" contains "json")", true,
                                R"("application/json; charset=utf-8")"},
                               {R"(header "CONTENT-TYPE" startsWith "application/")", true,
                                R"("application/json; charset=utf-8")"},
                               {R"(header "X-Missing" exists)", false, nullptr},
                               {R"(header "X-Missing" not exists)", true, nullptr},
                               {R"(header "X-Empty" isEmpty)", true, R"("")"},
                               {R"(body contains "\"state\":\"ok\"")", true, kAnyValue},
                               {R"(jsonpath "$.state" == "ok")", true, R"("ok")"},
                               {R"(jsonpath "$.state" == "error")", false, R"("ok")"},
                               {R"(jsonpath "$.items[1].id" == 2)", true, "2"},
                               {R"(jsonpath "$.items[*].id" == 2)", false, "[1,2]"},
                               {R"(jsonpath "$.items[*].id" contains 2)", true, "[1,2]"},
                               {R"(jsonpath "$.missing" == 1)", false, nullptr},
                               {R"(jsonpath "$.missing" exists)", false, nullptr},
                               {R"(jsonpath "$.none" exists)", true, "null"},
                               {R"(jsonpath "$.none" == null)", true, "null"},
                               {R"(jsonpath "$.flag" == true)", true, "true"},
                               {R"(jsonpath "$.flag" == false)", false, "true"},
                               {R"(bytes startsWith "{\"state\"")", true, kAnyValue},
                               {R"(bytes endsWith "{}}")", true, kAnyValue},
                           });
}

// Each row runs plain and with "not", and the second verdict must be the opposite of the first.
// New rows need a query that finds a value of a type the predicate works on, because missing paths
// and wrong types can fail both ways, as the next test shows.
TEST(Checks, EveryPredicateWithAndWithoutNot) {
  // Numbers compare by value, so 3 equals 3.0 and 0.5 equals 5e-1, but 3 does not equal the string
  // "3". Strings are case-sensitive, and "café" sorts before "cag" because f comes before g. An
  // unanchored pattern may match anywhere: "af" is found in "café", "^af" is not.
  struct Row {
    const char* predicate;
    bool passed;
  } rows[] = {
      // On $.count, which is 3, and $.name, which is "café".
      {R"($.count" == 3)", true},
      {R"($.count" == 3.0)", true},
      {R"($.count" == "3")", false},
      {R"($.count" != 4)", true},
      {R"($.count" != 3)", false},
      {R"($.count" < 4)", true},
      {R"($.count" < 3)", false},
      {R"($.count" <= 3)", true},
      {R"($.count" <= 2.5)", false},
      {R"($.count" > 2)", true},
      {R"($.count" > 3)", false},
      {R"($.count" >= 3)", true},
      {R"($.count" >= 1e1)", false},
      {R"($.ratio" == 5e-1)", true},
      {R"($.ratio" > -1)", true},
      {R"($.name" == "café")", true},
      {R"($.name" == "CAFÉ")", false},
      {R"($.name" < "cag")", true},
      {R"($.name" >= "cag")", false},
      {R"($.name" contains "fé")", true},
      {R"($.name" contains "x")", false},
      {R"($.name" startsWith "caf")", true},
      {R"($.name" startsWith "af")", false},
      {R"($.name" endsWith "é")", true},
      {R"($.name" endsWith "ca")", false},
      {R"($.name" matches "^c.f")", true},
      {R"($.name" matches "af")", true},
      {R"($.name" matches "^af")", false},
      {R"($.name" matches "(?i)CAF")", true},
      {R"($.blank" isEmpty)", true},
      {R"($.list" isEmpty)", true},
      {R"($.obj" isEmpty)", true},
      {R"($.name" isEmpty)", false},
      {R"($.items" isEmpty)", false},
      {R"($.name" exists)", true},
  };
  exchange::RunResult result = sample();
  for (const auto& row : rows) {
    for (bool negated : {false, true}) {
      std::string p = row.predicate;
      // A row begins inside the quoted path, so the first quote followed by a space closes it. In
      // $.count" == 3 that quote is at index 7 and split is 9, which gives jsonpath "$.count" not
      // == 3.
      size_t split = p.find("\" ") + 2;
      std::string expression =
          "jsonpath \"" + p.substr(0, split) + (negated ? "not " : "") + p.substr(split);
      auto check = parseCheck(expression);
      ASSERT_TRUE(check) << expression << ": " << check.error().message;
      // Comparing with != flips the expected result for the negated run.
      EXPECT_EQ(evaluate(*check, result).passed, row.passed != negated) << expression;
    }
  }
}

// "not" reverses a comparison that could be made; it does not turn an impossible one into a pass.
// The number 3 is neither < "4" nor not < "4", and a missing path fails not == as well. The actual
// value is still reported where there is one. A number has no length, so count fails on it too.
TEST(Checks, ValuesOfTheWrongTypeFailWhateverNotSays) {
  expectVerdicts(sample(), {
                               {R"(jsonpath "$.count" < "4")", false, "3"},
                               {R"(jsonpath "$.count" not < "4")", false, "3"},
                               {R"(jsonpath "$.count" not startsWith "3")", false, "3"},
                               {R"(jsonpath "$.flag" not contains "t")", false, "true"},
                               {R"(jsonpath "$.count" not isEmpty)", false, "3"},
                               {R"(jsonpath "$.count" not matches "3")", false, "3"},
                               {R"(jsonpath "$.missing" not == 1)", false, nullptr},
                               {R"(jsonpath "$.count" count == 1)", false, "3"},
                           });
}

// A path that can find several nodes counts the nodes; a path to one value counts its length.
// $.b[*] finds [1,2] and [3], so 2, and $.b[0] finds [1,2], whose length is also 2. $.x[*] finds
// no node and counts 0, while $.missing has nothing to count and fails even against 0.
TEST(Checks, CountIsNodesForAListAndLengthForOneValue) {
  exchange::RunResult r = sample();
  // This body has 58 characters but 60 bytes, as each é takes two. That is why body and bytes give
  // different counts below; a change to the text changes both numbers.
  r.response.Body = R"({"a":[1,2,3],"s":"héé","o":{"k":1},"x":[],"b":[[1,2],[3]]})";
  expectVerdicts(r, {
                        {R"(jsonpath "$.a" count == 3)", true, "3"},
                        {R"(jsonpath "$.a[*]" count == 3)", true, "3"},
                        {R"(jsonpath "$.b[*]" count == 2)", true, "2"},
                        {R"(jsonpath "$.b[0]" count == 2)", true, "2"},
                        {R"(jsonpath "$.x[*]" count == 0)", true, "0"},
                        {R"(jsonpath "$.x" count == 0)", true, "0"},
                        {R"(jsonpath "$..k" count == 1)", true, "1"},
                        {R"(jsonpath "$.s" count == 3)", true, "3"},
                        {R"(jsonpath "$.missing" count == 0)", false, nullptr},
                        {R"(jsonpath "$.a" count not == 3)", false, "3"},
                        {R"(body count == 60)", false, "58"},
                        {R"(bytes count == 60)", true, "60"},
                        {R"(header "set-cookie" count == 2)", true, "2"},
                        {R"(status count == 1)", false, "201"},
                    });
}

TEST(Checks, AHeaderSentSeveralTimesPassesWhenOneValueDoes) {
  // One matching value is enough. "not" reverses the result for the header as a whole, not for
  // each value: a=1 differs from b=2, yet not == "b=2" fails because the other value is equal. The
  // actual lists every value either way.
  expectVerdicts(sample(), {
                               {R"(header "set-cookie" == "b=2")", true, R"(["a=1","b=2"])"},
                               {R"(header "set-cookie" == "c=3")", false, R"(["a=1","b=2"])"},
                               {R"(header "set-cookie" not == "b=2")", false, R"(["a=1","b=2"])"},
                               {R"(header "set-cookie" startsWith "a")", true, R"(["a=1","b=2"])"},
                               {R"(header "set-cookie" exists)", true, R"(["a=1","b=2"])"},
                           });
}

// A body that is not JSON leaves jsonpath with nothing to find and is no error: exists fails, not
// exists passes, and there is no actual. A header query on a result without headers behaves alike.
TEST(Checks, AnswersWithoutHeadersOrJson) {
  exchange::RunResult r;
  r.response.Status = 500;
  // The hex escape ends at the bracket, which is no hex digit, so the body holds the single byte
  // 1B. The actual must show it as the four characters \x1b.
  r.response.Body = "<html>oops\x1b[31m</html>";
  expectVerdicts(r, {
                        {R"(header "content-type" exists)", false, nullptr},
                        {R"(jsonpath "$" exists)", false, nullptr},
                        {R"(jsonpath "$.a" not exists)", true, nullptr},
                        {R"(body matches "oops")", true, "\"<html>oops\\x1b[31m</html>\""},
                        {R"(body == "x")", false, "\"<html>oops\\x1b[31m</html>\""},
                    });
  // FF cannot occur in UTF-8. The actual shows it as \xff, next to the escaped quote and
  // backslash.
  r.response.Body = "a\"b\\c\xff";
  expectVerdicts(r, {{R"(bytes == "x")", false, R"("a\"b\\c\xff")"}});
  // An object is shown as compact JSON, with <, & and > left as they are.
  r.response.Body = R"([{"k":"v","n":[1,"<&>"]}])";
  expectVerdicts(r, {{R"(jsonpath "$[0]" == 1)", false, R"({"k":"v","n":[1,"<&>"]})"}});
}

TEST(Checks, StringEscapesInValuesAndNames) {
  exchange::RunResult r;
  r.response.Body = "{\"q\\\"k\":\"a\\\\b\\n\\t\\u00e9\\ud83d\\ude00\"}";
  // The key's quote is written in both styles of path: within double quotes it is escaped for the
  // path and again for the check's string, within single quotes only for the latter. The second
  // actual shows line feed and tab escaped, while é and the emoji stay readable.
  expectVerdicts(r,
                 {
                     {R"(jsonpath "$[\"q\\\"k\"]" == "a\\b\n\t\u{e9}\u{1F600}")", true, kAnyValue},
                     {R"(jsonpath "$['q\"k']" == "a\\b\n\t\u{e9}\u{1F600}")", true,
                      "\"a\\\\b\\n\\t\u00e9\U0001F600\""},
                 });
}

// Each message quotes the whole expression and gives a position counted from 1. In status == 200
// 201 the extra word is at index 14, so character 15. When the text ends too soon the position is
// one past its end: status has six characters, so 7.
TEST(Checks, ExpressionsThatDoNotParseSayWhatAndWhere) {
  // An error in a path has two positions, inside the path and in the check: for $.a[ they are 5
  // and 10. Positions count characters of the input, not bytes or what is displayed, so é counts
  // once, and so does the byte 1B although the message shows it as \x1b.
  struct Row {
    const char* expression;
    const char* message;
  } rows[] = {
      {"", R"(invalid check "": expected a query at character 1)"},
      {"stauts == 200",
       R"(invalid check "stauts == 200": unknown query "stauts" (expected status, header, body, jsonpath, duration or bytes) at character 1)"},
      {"status", R"(invalid check "status": expected a predicate at character 7)"},
      {"status = 200", R"(invalid check "status = 200": unknown predicate "=" at character 8)"},
      {"status not", R"(invalid check "status not": expected a predicate at character 11)"},
      {"status ==", R"(invalid check "status ==": == needs a value at character 10)"},
      {"status == 200 201",
       R"(invalid check "status == 200 201": unexpected "201" after the predicate at character 15)"},
      {"status exists 1",
       R"(invalid check "status exists 1": unexpected "1" after the predicate at character 15)"},
      {"status == 2OO",
       R"(invalid check "status == 2OO": expected a number, a quoted string, true, false or null, not "2OO" at character 11)"},
      {"status == 0x10",
       R"(invalid check "status == 0x10": expected a number, a quoted string, true, false or null, not "0x10" at character 11)"},
      {"status == 1e999",
       R"(invalid check "status == 1e999": number out of range at character 11)"},
      {"status == True",
       R"(invalid check "status == True": expected a number, a quoted string, true, false or null, not "True" at character 11)"},
      {"status < true",
       R"(invalid check "status < true": < compares with a number or a string at character 10)"},
      {"body startsWith 1",
       R"(invalid check "body startsWith 1": startsWith needs a quoted string at character 17)"},
      {"body matches \"(\"",
       R"(invalid check "body matches "("": invalid regular expression: missing ): ( at character 14)"},
      {"body == \"abc", R"(invalid check "body == "abc": unterminated string at character 9)"},
      {R"(body == "a\qb")",
       R"(invalid check "body == "a\qb"": unknown escape (a string knows \", \\, \b, \f, \n, \r, \t and \u{hex}) at character 11)"},
      {R"(body == "\u{d800}")",
       R"(invalid check "body == "\u{d800}"": expected a code point as \u{hex digits} at character 10)"},
      {"header == 1",
       R"(invalid check "header == 1": expected a quoted header name after header at character 8)"},
      {"header \"\" exists",
       R"(invalid check "header "" exists": empty header name at character 8)"},
      {"jsonpath $.a == 1",
       R"(invalid check "jsonpath $.a == 1": expected a quoted path after jsonpath at character 10)"},
      {R"(jsonpath "$.a[" == 1)",
       R"(invalid check "jsonpath "$.a[" == 1": invalid path: missing ']' at character 5 of the path at character 10)"},
      {R"(jsonpath "a" == 1)",
       R"(invalid check "jsonpath "a" == 1": invalid path: a path starts with $ at character 1 of the path at character 10)"},
      {"body == \"\x1b[2J\" x",
       R"(invalid check "body == "\x1b[2J" x": unexpected "x" after the predicate at character 16)"},
      {"jsonpath \"$.\xc3\xa9\" == 1 2",
       "invalid check \"jsonpath \"$.\xc3\xa9\" == 1 2\": unexpected \"2\" after the predicate at "
       "character 21"},
  };
  for (const auto& row : rows) {
    auto check = parseCheck(row.expression);
    // The error is read only after this assert, as a check that parsed has none to read.
    ASSERT_FALSE(check) << row.expression;
    EXPECT_EQ(check.error().message, row.message);
    EXPECT_EQ(check.error().kind, ErrorKind::Usage);
  }
}

TEST(Checks, BlanksAroundAndBetweenWordsAreAllowed) {
  // Blanks at both ends are dropped from the stored expression, while those between words stay as
  // typed. Tabs count as blanks, and count is written before "not".
  auto check = parseCheck("  \tstatus \t count  not   ==   3  ");
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->expression, "status \t count  not   ==   3");
  EXPECT_TRUE(check->count);
  EXPECT_TRUE(check->negated);
}

// Gives a test one temporary file, which write fills and TearDown removes. The path depends on the
// process alone, so tests run in one process use the same file one after the other.
class CheckFile : public ::testing::Test {
 protected:
  std::string write(std::string_view content) {
    // Binary mode keeps \n and \r\n as written on Windows too. The temporary stream is closed at
    // the end of this statement, so the content is in the file before the path is returned.
    std::ofstream(path_, std::ios::binary) << content;
    return path_.string();
  }
  // The file may not exist, as in the test that never calls write; remove then returns false and
  // does not throw.
  void TearDown() override { std::filesystem::remove(path_); }
  // ctest runs each test in a process of its own, several at once: the name must differ.
  std::filesystem::path path_ =
      std::filesystem::temp_directory_path() /
      ("kelvast-checks-" + std::to_string(testutil::processId()) + ".txt");
};

TEST_F(CheckFile, OneExpressionALineCommentsAndBlankLinesSkipped) {
  // Starts with a UTF-8 byte order mark, mixes both kinds of line end and has none after the last
  // line. None of that may end up in an expression. A # opens a comment only as the first
  // character after blanks, so the quoted one in the last line belongs to its check.
  std::string path = write(
      "\xEF\xBB\xBF# the service answers\n"
      "status == 201\r\n"
      "\n"
      "   \t\n"
      "  # indented comment\n"
      "  jsonpath \"$.state\" == \"ok\"  \n"
      "body not contains \"#\"");
  auto file = loadCheckFile(path);
  ASSERT_TRUE(file) << file.error().message;
  const std::vector<Check>& checks = file->common;
  // An ASSERT, because the lines below index three elements.
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].expression, "status == 201");
  EXPECT_EQ(checks[1].expression, "jsonpath \"$.state\" == \"ok\"");
  EXPECT_EQ(checks[2].expression, "body not contains \"#\"");
  EXPECT_TRUE(file->sections.empty());
  // Keeping the text is not enough, so the checks are evaluated as well; all of them hold for
  // sample(), whose body has no #.
  for (const auto& c : checks)
    EXPECT_TRUE(evaluate(c, sample()).passed) << c.expression;
}

TEST_F(CheckFile, SectionsCollectTheChecksAfterTheirLine) {
  // Lines before the first section go to common, and a section takes the checks up to the next
  // section line. The path loses the blanks next to its brackets but keeps those inside, so [ Shop
  // / Orders ] gives "Shop / Orders". A section without checks is still listed.
  std::string path = write(
      "header \"Content-Type\" contains \"json\"\n"
      "[ Shop / Orders ]\n"
      "duration < 500\n"
      "[Shop/Orders/Missing]\n"
      "# a negative test beside the others\n"
      "status == 404\n"
      "\n"
      "[Shop/Empty]\n"
      "[Shop/Users]\n"
      "status == 200\n"
      "body contains \"id\"\n");
  auto file = loadCheckFile(path);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_EQ(file->common.size(), 1u);
  ASSERT_EQ(file->sections.size(), 4u);
  struct Want {
    const char* path;
    size_t checks;
    bool judgesStatus;
  };
  // judgesStatus is expected where a section holds a check on status. The first section has one
  // check, but on duration, so it is false there.
  const Want want[] = {{"Shop / Orders", 1, false},
                       {"Shop/Orders/Missing", 1, true},
                       {"Shop/Empty", 0, false},
                       {"Shop/Users", 2, true}};
  // The number of sections was asserted to be 4, the length of want, so the index stays in range.
  for (size_t i = 0; i < std::size(want); ++i) {
    const CheckSection& section = file->sections[i];
    EXPECT_EQ(section.path, want[i].path);
    EXPECT_EQ(section.checks.size(), want[i].checks) << section.path;
    EXPECT_EQ(section.judgesStatus(), want[i].judgesStatus) << section.path;
  }
  EXPECT_EQ(file->sections[3].checks[1].expression, "body contains \"id\"");
}

TEST_F(CheckFile, ASectionLineWithoutAPathIsNamedWithItsNumber) {
  // An empty path, a blank one, a missing bracket and text after the bracket. Each stands on the
  // second line of the file, so the message must say 2, counted from 1.
  for (const char* line : {"[]", "[  ]", "[Shop/Orders", "[Shop] status == 200"}) {
    std::string path = write(std::string("status == 200\n") + line + "\n");
    auto file = loadCheckFile(path);
    ASSERT_FALSE(file) << line;
    EXPECT_EQ(file.error().message, path + ":2: a section line is [<collection/folder/request>]");
    EXPECT_EQ(file.error().kind, ErrorKind::Usage);
  }
}

TEST_F(CheckFile, ALineThatDoesNotParseIsNamedWithItsNumber) {
  std::string path = write("status == 201\n# fine\nstatus =! 200\n");
  auto checks = loadCheckFile(path);
  ASSERT_FALSE(checks);
  EXPECT_EQ(checks.error().message,
            path + R"(:3: invalid check "status =! 200": unknown predicate "=!" at character 8)");
  EXPECT_EQ(checks.error().kind, ErrorKind::Usage);
}

// A check that does not parse is a Usage error; a file that cannot be opened has the kind File,
// and the message must name it.
TEST_F(CheckFile, AMissingFileIsAFileError) {
  auto checks = loadCheckFile(path_.string() + ".absent");
  ASSERT_FALSE(checks);
  EXPECT_EQ(checks.error().kind, ErrorKind::File);
  EXPECT_NE(checks.error().message.find(".absent"), std::string::npos);
}

TEST(StatusChecks, FailPassesBelow400) {
  exchange::RunResult r;
  // Tries both sides of the border: 399 passes and 400 fails. Redirects such as 302 pass too.
  for (auto [status, passed] :
       {std::pair{200, true}, {302, true}, {399, true}, {400, false}, {404, false}, {503, false}}) {
    r.response.Status = status;
    Verdict v = evaluate(failCheck(), r);
    EXPECT_EQ(v.passed, passed) << status;
    EXPECT_EQ(v.actual.value_or(""), std::to_string(status));
    EXPECT_EQ(v.expression, "status < 400");
  }
}

TEST(StatusChecks, ExpectStatusTakesCodesAndClasses) {
  // The blank after the first comma is accepted and left out of the stored expression. A code
  // stands for itself and a class for its whole hundred: 300 and 399 pass through 3xx, while 202
  // and 299 fail although 200 and 201 are listed.
  auto check = parseExpectStatus("200, 201,3xx");
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->expression, "status in 200,201,3xx");
  exchange::RunResult r;
  for (auto [status, passed] : {std::pair{200, true},
                                {201, true},
                                {202, false},
                                {299, false},
                                {300, true},
                                {399, true},
                                {400, false},
                                {100, false}}) {
    r.response.Status = status;
    EXPECT_EQ(evaluate(*check, r).passed, passed) << status;
  }
}

TEST(StatusChecks, ExpectStatusRefusesWhatIsNotACodeOrClass) {
  // item is the piece the message must blame, not the whole list: for "200," it is the empty text
  // after the comma. 600 and 099 lie just outside the range, a class needs a digit and a
  // lower-case xx, and a semicolon does not separate items.
  struct Row {
    const char* list;
    const char* item;
  } rows[] = {{"", ""},       {"200,", ""},          {"20", "20"},   {"2000", "2000"},
              {"600", "600"}, {"099", "099"},        {"4XX", "4XX"}, {"40x", "40x"},
              {"ok", "ok"},   {"200;201", "200;201"}};
  for (const auto& row : rows) {
    auto check = parseExpectStatus(row.list);
    ASSERT_FALSE(check) << row.list;
    EXPECT_EQ(check.error().message,
              std::string("invalid --expect-status \"") + row.list + "\": \"" + row.item +
                  "\" is not a status code from 100 to 599 or a class such as 4xx");
    EXPECT_EQ(check.error().kind, ErrorKind::Usage);
  }
}

// The mask applies to the whole line: the secret is hidden in the actual value and also in the
// expression, when the check itself names it. A query that found nothing prints none without
// quotes, which tells it from the string "none".
TEST(FailureLine, ShowsTheActualValueWithSecretsMasked) {
  std::vector<std::string> secretList{"s3cr3t-token"};
  report::SecretValues secrets(secretList);
  exchange::RunResult r = sample();
  // In esc the secret comes right after an escaped quote. The mask must replace the secret and
  // leave the escape, giving "a\"***".
  r.response.Body = R"({"state":"error","token":"s3cr3t-token","esc":"a\"s3cr3t-token"})";
  struct Row {
    const char* expression;
    const char* line;
  } rows[] = {
      {R"(jsonpath "$.state" == "ok")",
       R"(check failed: jsonpath "$.state" == "ok" (actual "error"))"},
      {R"(jsonpath "$.gone" == "ok")", R"(check failed: jsonpath "$.gone" == "ok" (actual none))"},
      {R"(jsonpath "$.token" == "x")", R"(check failed: jsonpath "$.token" == "x" (actual "***"))"},
      {R"(jsonpath "$.esc" == "x")", R"(check failed: jsonpath "$.esc" == "x" (actual "a\"***"))"},
      {R"(jsonpath "$.token" != "s3cr3t-token")",
       R"(check failed: jsonpath "$.token" != "***" (actual "***"))"},
      {"status == 200", "check failed: status == 200 (actual 201)"},
  };
  for (const auto& row : rows) {
    auto check = parseCheck(row.expression);
    ASSERT_TRUE(check) << row.expression;
    Verdict v = evaluate(*check, r);
    EXPECT_FALSE(v.passed) << row.expression;
    EXPECT_EQ(report::checkFailureLine(v, secrets), row.line);
  }
  // The lambda is called at once and builds a result with nothing but a status, which is all
  // failCheck reads.
  EXPECT_EQ(report::checkFailureLine(evaluate(failCheck(),
                                              [] {
                                                exchange::RunResult e;
                                                e.response.Status = 404;
                                                return e;
                                              }()),
                                     secrets),
            "check failed: status < 400 (actual 404)");
}

TEST(FailureLine, ALongActualValueIsCutAfterMasking) {
  std::vector<std::string> secretList{"s3cr3t-token"};
  report::SecretValues secrets(secretList);
  exchange::RunResult r;
  // The secret straddles the place where the value is cut: none of it may show.
  r.response.Body = std::string(995, 'a') + "s3cr3t-token" + std::string(2000, 'b');
  auto check = parseCheck(R"(body == "x")");
  ASSERT_TRUE(check);
  std::string line = report::checkFailureLine(evaluate(*check, r), secrets);
  EXPECT_EQ(line.find("s3cr"), std::string::npos);
  EXPECT_NE(line.find("a***b"), std::string::npos);
  EXPECT_TRUE(line.ends_with("... (2000 more bytes))")) << line.substr(line.size() - 60);
  // Leaves about 100 bytes for the rest of the line around the 1000 shown.
  EXPECT_LT(line.size(), 1100u);

  // Not in the middle of a character either.
  r.response.Body = std::string(998, 'a') + "\xc3\xa9" + std::string(10, 'z');
  line = report::checkFailureLine(evaluate(*check, r), report::SecretValues());
  EXPECT_NE(line.find(std::string(998, 'a') + "... ("), std::string::npos);
}

}  // namespace
}  // namespace kelvast::checks
