/*
 * Pins down the XML that formatJUnit produces, what parseJUnit accepts and refuses, and how
 * writeJUnit adds a suite to a report on disk. The format and parse tests work on strings in
 * memory and look into them with plain text searches, so the expected output does not depend on
 * the parser alone. The file tests share a fixture that gives a test its own temporary directory
 * and report path. They depend on the round trip proved before them, because a write onto an
 * existing report has to read the earlier suites back and number repeated case names across all of
 * them.
 */
#include "report/junit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_env.h"

namespace fs = std::filesystem;
using kelvast::report::formatJUnit;
using kelvast::report::JUnitCase;
using kelvast::report::JUnitSuite;
using kelvast::report::parseJUnit;
using kelvast::report::writeJUnit;
using Outcome = JUnitCase::Outcome;

namespace {

// The default 0.25 s is exact in binary and prints as 0.250. The last field is the attempt count;
// with 1 the writer adds no system-out element, so a passed case stays a single self-closed tag.
JUnitCase passed(std::string classname, std::string name, double seconds = 0.25) {
  return JUnitCase{std::move(classname), std::move(name), seconds, Outcome::Passed, "", "", 1};
}

// Classname and duration are fixed, so a suite holding one default passed case and one failed case
// totals 0.25 + 0.5 = 0.750 s.
JUnitCase failed(std::string name, std::string message, std::string text) {
  return JUnitCase{"Shop.Orders",      std::move(name), 0.5, Outcome::Failed,
                   std::move(message), std::move(text), 1};
}

JUnitSuite suiteOf(std::vector<JUnitCase> cases) {
  return JUnitSuite{"Team space / Shop/Orders", "Team space", "staging", "local", std::move(cases)};
}

// Counts by text, so the caller's pattern must be exact: "<testsuite " with its trailing space
// leaves out the enclosing "<testsuites". The search resumes one character on, so overlapping
// matches count too.
size_t occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
    ++n;
  return n;
}

// The value of attribute name in the first element that starts with open.
std::string attributeOf(const std::string& xml, const std::string& open, const std::string& name) {
  // A missing element or attribute comes back as a readable marker instead of an empty string, so
  // a failed comparison shows which of the two was absent.
  size_t at = xml.find(open);
  if (at == std::string::npos) return "(no " + open + ")";
  // The first '>' ends the start tag only because the writer turns '>' inside attribute values
  // into &gt;.
  size_t end = xml.find('>', at);
  // The leading space keeps a search for name from matching inside classname. A hit beyond the end
  // of the tag belongs to a later element and is rejected below.
  size_t a = xml.find(" " + name + "=\"", at);
  if (a == std::string::npos || a > end) return "(no " + name + ")";
  // Skips the space, the name, the equals sign and the opening quote: the name's length plus 3.
  a += name.size() + 3;
  return xml.substr(a, xml.find('"', a) - a);
}

std::string readAll(const fs::path& p) {
  // Binary mode keeps line endings as stored, so the exact comparisons hold on Windows as well.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Fixes the exact layout and the totals. The times are summed before rounding: 0.0126 + 0.5 =
// 0.5126 gives 0.513, while the first case alone shows 0.013. An empty environment still gets its
// property, and 3 attempts produce a system-out line.
TEST(JUnitFormat, WholeDocument) {
  JUnitCase error{"Requests",
                  "Ping",
                  0,
                  Outcome::Error,
                  "no answer: connection refused",
                  "connect to 127.0.0.1 port 9: connection refused",
                  3};
  std::string xml =
      formatJUnit({suiteOf({passed("Shop.Orders", "List", 0.0126),
                            failed("Create", "status == 201", "status == 201\n  got 500")}),
                   JUnitSuite{"W / Ping", "W", "", "remote", {error}}});
  EXPECT_EQ(
      xml,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites tests=\"3\" failures=\"1\" errors=\"1\" time=\"0.513\">\n"
      "  <testsuite name=\"Team space / Shop/Orders\" tests=\"2\" failures=\"1\" errors=\"0\" "
      "time=\"0.513\" skipped=\"0\">\n"
      "    <properties>\n"
      "      <property name=\"workspace\" value=\"Team space\"/>\n"
      "      <property name=\"environment\" value=\"staging\"/>\n"
      "      <property name=\"mode\" value=\"local\"/>\n"
      "    </properties>\n"
      "    <testcase classname=\"Shop.Orders\" name=\"List\" time=\"0.013\"/>\n"
      "    <testcase classname=\"Shop.Orders\" name=\"Create\" time=\"0.500\">\n"
      "      <failure message=\"status == 201\">status == 201\n  got 500</failure>\n"
      "    </testcase>\n"
      "  </testsuite>\n"
      "  <testsuite name=\"W / Ping\" tests=\"1\" failures=\"0\" errors=\"1\" time=\"0.000\" "
      "skipped=\"0\">\n"
      "    <properties>\n"
      "      <property name=\"workspace\" value=\"W\"/>\n"
      "      <property name=\"environment\" value=\"\"/>\n"
      "      <property name=\"mode\" value=\"remote\"/>\n"
      "    </properties>\n"
      "    <testcase classname=\"Requests\" name=\"Ping\" time=\"0.000\">\n"
      "      <error message=\"no answer: connection refused\">connect to 127.0.0.1 port 9: "
      "connection refused</error>\n"
      "      <system-out>attempts: 3</system-out>\n"
      "    </testcase>\n"
      "  </testsuite>\n"
      "</testsuites>\n");
}

TEST(JUnitFormat, ARequestNotRunIsASkippedCaseThatReadsBack) {
  // The text is empty, so the skipped element is expected to close itself and carry only its
  // message.
  JUnitCase notRun{"Shop", "Later", 0, Outcome::Skipped, "not run: stopped", "", 1};
  const std::string xml = formatJUnit({suiteOf({passed("Shop", "First", 0.1), notRun})});
  // A skipped case counts in tests but in neither failures nor errors, and adds nothing to the
  // time: 0.1 + 0 gives 0.100.
  EXPECT_NE(xml.find("tests=\"2\" failures=\"0\" errors=\"0\" time=\"0.100\" skipped=\"1\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("    <testcase classname=\"Shop\" name=\"Later\" time=\"0.000\">\n"
                     "      <skipped message=\"not run: stopped\"/>\n"
                     "    </testcase>\n"),
            std::string::npos)
      << xml;
  auto suites = parseJUnit(xml);
  ASSERT_TRUE(suites) << suites.error().message;
  ASSERT_EQ(suites->size(), 1u);
  ASSERT_EQ((*suites)[0].cases.size(), 2u);
  EXPECT_EQ((*suites)[0].cases[1].outcome, Outcome::Skipped);
  EXPECT_EQ((*suites)[0].cases[1].message, "not run: stopped");
  // Written again, the merged file says the same.
  EXPECT_EQ(formatJUnit(*suites), xml);
}

// What the file holds for text from outside: XML's markup characters, the characters XML 1.0
// cannot hold at all, line breaks that a reader would otherwise change.
TEST(JUnitFormat, EscapesWhatXmlCannotHoldAsIs) {
  // Name and message land in attributes and text in element content, and the two are escaped
  // differently. A line feed becomes a visible backslash and n in an attribute but stays as it is
  // in content, where a carriage return becomes &#13; because XML readers normalise a raw one
  // away.
  struct Row {
    const char* what;
    std::string name, message, text;
    std::string expectName, expectMessage, expectText;
  };
  // Strings with a NUL inside are built with an explicit length, since a plain literal would stop
  // at it. Malformed UTF-8 is replaced byte by byte: the three bytes of the encoded surrogate give
  // three replacement characters, while the bracket after the lone lead byte survives.
  const std::vector<Row> rows = {
      {"markup", "a<b>&\"c'", "x < 1 & y > 2", "</failure><x>", "a&lt;b&gt;&amp;&quot;c'",
       "x &lt; 1 &amp; y &gt; 2", "&lt;/failure&gt;&lt;x&gt;"},
      {"escape and NUL", "a\x1b[31mb", std::string("m\0n", 3), std::string("t\0u\x1bv", 5),
       "a\\x1b[31mb", "m\\x00n", "t\\x00u\\x1bv"},
      {"line breaks", "one\ntwo", "first\r\nsecond", "l1\r\nl2\nl3\tend", "one\\ntwo",
       "first\\r\\nsecond", "l1&#13;\nl2\nl3\tend"},
      {"invalid UTF-8", "caf\xe9", "\xc3(", "ok \xed\xa0\x80 surrogate", "caf\xef\xbf\xbd",
       "\xef\xbf\xbd(", "ok \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd surrogate"},
      {"non-characters", "a\xef\xbf\xbf", "\xef\xbf\xbe", "\xf4\x8f\xbf\xbd kept", "a\xef\xbf\xbd",
       "\xef\xbf\xbd", "\xf4\x8f\xbf\xbd kept"},
      {"C1 control",
       "x\xc2\x9b"
       "y",
       "z", "w", "x\\u009by", "z", "w"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    JUnitCase c{"Shop", r.name, 1, Outcome::Failed, r.message, r.text, 1};
    std::string xml = formatJUnit({suiteOf({c})});
    EXPECT_EQ(attributeOf(xml, "<testcase", "name"), r.expectName);
    EXPECT_EQ(attributeOf(xml, "<failure", "message"), r.expectMessage);
    // The closing quote and bracket before the text and the end tag after it make this a match on
    // the whole content, not on a part of it.
    EXPECT_NE(xml.find("\">" + r.expectText + "</failure>"), std::string::npos) << xml;
  }
}

// Negative, NaN and infinite durations are written as zero, and the total follows suit, so one bad
// measurement cannot spoil the sum. Others are rounded to milliseconds: 12.3456 gives 12.346 and
// 0.0004 gives 0.000.
TEST(JUnitFormat, TimesAreSecondsNeverNegative) {
  struct Row {
    double seconds;
    const char* expect;
  } rows[] = {{1.5, "1.500"},
              {0.0004, "0.000"},
              {12.3456, "12.346"},
              {-2, "0.000"},
              {std::numeric_limits<double>::quiet_NaN(), "0.000"},
              {std::numeric_limits<double>::infinity(), "0.000"}};
  for (const Row& r : rows) {
    std::string xml = formatJUnit({suiteOf({passed("C", "n", r.seconds)})});
    EXPECT_EQ(attributeOf(xml, "<testcase", "time"), r.expect) << r.seconds;
    EXPECT_EQ(attributeOf(xml, "<testsuites", "time"), r.expect) << r.seconds;
  }
}

// What the writer reads back to merge into is exactly what it wrote.
TEST(JUnitParse, ReadsBackWhatWasWritten) {
  JUnitCase error{"Requests",
                  "Ping & \"pong\"",
                  2.5,
                  Outcome::Error,
                  "no answer",
                  "line one\r\nline two\n\ttabbed <x> &amp;",
                  4};
  // The suites cover a control character in a name, a carriage return in text, non-ASCII names and
  // a suite without cases, which has to survive the trip as well.
  std::vector<JUnitSuite> suites = {
      suiteOf({passed("Shop.Orders", "List"), failed("Create\nnew", "a\tb", "c\r\nd")}),
      JUnitSuite{"日本 / ü", "日本", "", "remote", {error}},
      JUnitSuite{"empty", "w", "e", "local", {}}};
  auto parsed = parseJUnit(formatJUnit(suites));
  ASSERT_TRUE(parsed) << parsed.error().message;
  // A second round trip must change nothing: the first one escaped what needed it.
  EXPECT_EQ(formatJUnit(*parsed), formatJUnit(suites));
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[1].name, "日本 / ü");
  EXPECT_EQ((*parsed)[1].mode, "remote");
  ASSERT_EQ((*parsed)[1].cases.size(), 1u);
  const JUnitCase& back = (*parsed)[1].cases[0];
  EXPECT_EQ(back.name, error.name);
  // The carriage return, the tab and the literal "&amp;" come back unchanged, so escaping in
  // element content loses nothing here.
  EXPECT_EQ(back.text, error.text);
  EXPECT_EQ(back.outcome, Outcome::Error);
  EXPECT_EQ(back.attempts, 4);
  EXPECT_DOUBLE_EQ(back.seconds, 2.5);
  // Attribute escapes are one-way: the line feed in the name returns as a backslash and an n. This
  // is why the input structures are not compared directly with the parsed ones.
  EXPECT_EQ((*parsed)[0].cases[1].name, "Create\\nnew");
  EXPECT_EQ((*parsed)[0].cases[1].outcome, Outcome::Failed);
}

// Each row pairs an input with a fragment of the message it must cause, so a refusal for the wrong
// reason fails too.
TEST(JUnitParse, RefusesWhatIsNotAReport) {
  struct Row {
    const char* what;
    std::string xml;
    const char* says;
  } rows[] = {
      {"a single suite", "<testsuite name=\"x\" tests=\"0\"/>", "root element is <testsuite>"},
      {"JSON", "{\"tests\": 1}", "no element"},
      {"unclosed", "<testsuites><testsuite name=\"a\">", "unclosed <testsuite>"},
      {"mismatched", "<testsuites><testsuite></testcase></testsuites>", "mismatched"},
      {"text after", "<testsuites/>junk", "text after the root"},
      {"unknown entity", "<testsuites name=\"&nbsp;\"/>", "unknown entity"},
      {"doctype", "<!DOCTYPE x [<!ENTITY a \"b\">]><testsuites/>", "document type"},
      {"cdata", "<testsuites><![CDATA[x]]></testsuites>", "markup"},
      {"too deep",
       std::string(40 * 3, ' ')
           .replace(0, 120,
                    [] {
                      // The 40 opening tags are 120 characters and replace the 120 spaces
                      // completely. They are also unclosed, so the expected message shows that the
                      // depth limit is hit before the end of input.
                      std::string s;
                      for (int i = 0; i < 40; ++i)
                        s += "<a>";
                      return s;
                    }()),
       "nested too deep"},
  };
  for (const Row& r : rows) {
    auto parsed = parseJUnit(r.xml);
    ASSERT_FALSE(parsed) << r.what;
    EXPECT_NE(parsed.error().message.find(r.says), std::string::npos)
        << r.what << ": " << parsed.error().message;
  }
  // Blank input is a success with no suites, not an error.
  auto empty = parseJUnit(" \n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

class JUnitFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's directory.
    root_ = fs::temp_directory_path() /
            ("kelvast-junit-test-" + std::to_string(kelvast::testutil::processId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, since a stale report
    // would be added to and a stale lock waited for.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string report() const { return (root_ / "report.xml").string(); }
  fs::path root_;
};

// Every count in the file equals the elements it counts, and no two cases share a name.
void expectConsistent(const std::string& xml) {
  // A failed ASSERT returns from this helper only; the calling test goes on.
  auto parsed = parseJUnit(xml);
  ASSERT_TRUE(parsed) << parsed.error().message;
  // Counting tags in the raw text is sound because a '<' in case data is escaped. It also checks
  // the totals without relying on the parser's view.
  EXPECT_EQ(attributeOf(xml, "<testsuites", "tests"),
            std::to_string(occurrences(xml, "<testcase ")));
  EXPECT_EQ(attributeOf(xml, "<testsuites", "failures"),
            std::to_string(occurrences(xml, "<failure ")));
  EXPECT_EQ(attributeOf(xml, "<testsuites", "errors"), std::to_string(occurrences(xml, "<error ")));
  // One set serves all suites and ignores the classname, so the same name in two suites counts as
  // a clash.
  std::set<std::string> names;
  for (const JUnitSuite& s : *parsed)
    for (const JUnitCase& c : s.cases)
      EXPECT_TRUE(names.insert(c.name).second) << c.name;
}

TEST_F(JUnitFile, ThreeWritesMakeOneReport) {
  JUnitCase error{"Requests", "Login", 0, Outcome::Error, "no answer", "timed out", 2};
  // The names build up across the writes: the first gives Login and Login (2). In the second,
  // Login finds 2 taken and becomes Login (3), and Login (2) becomes Login (2) (2). The third gets
  // Login (4).
  ASSERT_TRUE(writeJUnit(report(), suiteOf({passed("Shop", "Login"), passed("Shop", "Login")})));
  ASSERT_TRUE(writeJUnit(report(), suiteOf({failed("Login", "status == 200", "got 401"),
                                            passed("Shop", "Login (2)")})));
  ASSERT_TRUE(writeJUnit(report(), JUnitSuite{"W / Ping", "W", "", "remote", {error}}));
  std::string xml = readAll(report());
  expectConsistent(xml);
  EXPECT_EQ(occurrences(xml, "<testsuite "), 3u);
  EXPECT_EQ(attributeOf(xml, "<testsuites", "tests"), "5");
  auto parsed = parseJUnit(xml);
  ASSERT_TRUE(parsed);
  std::vector<std::string> names;
  for (const JUnitSuite& s : *parsed)
    for (const JUnitCase& c : s.cases)
      names.push_back(c.name);
  // "Login (2)" was taken when the second write asked for it; the first free number follows.
  EXPECT_EQ(names, (std::vector<std::string>{"Login", "Login (2)", "Login (3)", "Login (2) (2)",
                                             "Login (4)"}));
  EXPECT_EQ((*parsed)[2].cases[0].attempts, 2);
  EXPECT_FALSE(fs::exists(report() + ".lock"));
}

TEST_F(JUnitFile, RefusesToAddToAnotherFile) {
  const std::string other = "<testsuite name=\"theirs\" tests=\"1\"/>\n";
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before writeJUnit reads it.
  std::ofstream(report(), std::ios::binary) << other;
  auto written = writeJUnit(report(), suiteOf({passed("C", "n")}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            report() +
                ": not a junit report that can be added to: its root element is "
                "<testsuite>, not <testsuites>");
  // A refusal leaves the existing file byte for byte as it was, and the lock is released on this
  // failing path too.
  EXPECT_EQ(readAll(report()), other);
  EXPECT_FALSE(fs::exists(report() + ".lock"));
}

TEST_F(JUnitFile, EmptyFileStartsAReport) {
  std::ofstream(report(), std::ios::binary) << "";
  ASSERT_TRUE(writeJUnit(report(), suiteOf({passed("C", "n")})));
  // A file of zero bytes gives the same result as formatting the one suite from scratch.
  EXPECT_EQ(readAll(report()), formatJUnit({suiteOf({passed("C", "n")})}));
}

// A lock that stays held is given up on after the wait, and stays: it is not this writer's.
TEST_F(JUnitFile, GivesUpOnAHeldLock) {
  std::ofstream(report() + ".lock") << "";
  // The last argument is the wait in milliseconds, kept short so that the test does not sit out
  // the default.
  auto written = writeJUnit(report(), suiteOf({passed("C", "n")}), 50);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find(report() + ".lock still held after 50 ms"),
            std::string::npos)
      << written.error().message;
  EXPECT_FALSE(fs::exists(report()));
  EXPECT_TRUE(fs::exists(report() + ".lock"));
}

// Each write reads the report, adds a suite and stores it again, so without the lock two writers
// could start from the same content and one suite would vanish. All 8 * 3 = 24 cases are called
// Get, which makes the numbering of names depend on the lock as well.
TEST_F(JUnitFile, ConcurrentWritersLoseNothing) {
  constexpr size_t kThreads = 8;
  constexpr int kWrites = 3;
  std::vector<std::thread> threads;
  // One slot per thread, so the counters need no lock or atomic.
  std::vector<int> failures(kThreads, 0);
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int w = 0; w < kWrites; ++w)
        if (!writeJUnit(report(), suiteOf({passed("Shop", "Get")}))) ++failures[t];
    });
  // The threads hold references to locals of this test and the report is complete only when they
  // are done, so all are joined before anything is checked.
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  std::string xml = readAll(report());
  expectConsistent(xml);
  EXPECT_EQ(occurrences(xml, "<testsuite "), kThreads * kWrites);
  EXPECT_EQ(attributeOf(xml, "<testsuites", "tests"), std::to_string(kThreads * kWrites));
}

#ifndef _WIN32
// The report against a schema of the format test reporters read, by a validator of its own.
TEST_F(JUnitFile, ValidAgainstTheCommonSchema) {
  // Without xmllint on the path the test is skipped, not failed.
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  const std::string schema = std::string(KELVAST_SOURCE_DIR) + "/tests/fixtures/junit.xsd";
  JUnitCase error{"Requests", "Ping", 0, Outcome::Error, "no answer", "a\x01z\r\n<&>", 2};
  ASSERT_TRUE(writeJUnit(report(), suiteOf({passed("Shop.Orders", "List"),
                                            failed("Create\x1b", "status\n== 201", "got 500")})));
  ASSERT_TRUE(writeJUnit(report(), JUnitSuite{"W", "W", "", "remote", {error}}));
  ASSERT_TRUE(writeJUnit(report(), JUnitSuite{"none", "W", "", "remote", {}}));
  auto lint = [&](const std::string& file) {
    // The single quotes let the shell take paths with spaces as one argument. The result is 0 only
    // when the file validates.
    return std::system(
        ("xmllint --noout --schema '" + schema + "' '" + file + "' 2>/dev/null").c_str());
  };
  EXPECT_EQ(lint(report()), 0) << readAll(report());

  // The schema holds the report to something: a case without its time is refused.
  std::string xml = readAll(report());
  // The pattern is 13 characters long. Its first match is the List case, because the totals before
  // it read 0.750.
  xml.replace(xml.find(" time=\"0.250\""), 13, "");
  const std::string broken = (root_ / "broken.xml").string();
  std::ofstream(broken, std::ios::binary) << xml;
  // The same schema accepted the report above, so this failure comes from the removed attribute
  // and not from a schema that cannot be loaded.
  EXPECT_NE(lint(broken), 0);
}
#endif
