#include "report/html.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "os/files.h"
#include "process_env.h"
#include "report/secret_values.h"

namespace fs = std::filesystem;
using kelvast::report::formatHtmlReport;
using kelvast::report::HtmlCheck;
using kelvast::report::HtmlReport;
using kelvast::report::HtmlRequest;
using kelvast::report::kHtmlTraceLimit;
using kelvast::report::writeHtmlReport;
using Outcome = HtmlRequest::Outcome;

namespace {

HtmlRequest request(std::string path, Outcome outcome, double seconds = 0.25) {
  HtmlRequest r;
  r.outcome = outcome;
  r.path = std::move(path);
  r.method = "GET";
  if (outcome == Outcome::Passed || outcome == Outcome::Failed) {
    r.status = outcome == Outcome::Passed ? 200 : 500;
    r.statusText = outcome == Outcome::Passed ? "OK" : "Internal Server Error";
  }
  if (outcome == Outcome::NoAnswer) r.error = "connect to 127.0.0.1 port 9: connection refused";
  if (outcome != Outcome::NotRun) {
    r.seconds = seconds;
    r.trace = "GET http://127.0.0.1/" + r.path + "\n\n" + std::to_string(r.status) + "\n";
  } else {
    r.seconds = 0;
  }
  return r;
}

HtmlReport reportOf(std::vector<HtmlRequest> results) {
  HtmlReport report;
  report.title = "Team space / Shop";
  report.workspace = "Team space";
  report.environment = "staging";
  report.mode = "local";
  report.generatedAt = "2027-01-02T11:36:19Z";
  for (const HtmlRequest& r : results) {
    ++report.requests;
    report.passed += r.outcome == Outcome::Passed;
    report.failed += r.outcome == Outcome::Failed;
    report.noAnswer += r.outcome == Outcome::NoAnswer;
    report.notRun += r.outcome == Outcome::NotRun;
  }
  report.durationMs = 1234;
  report.results = std::move(results);
  return report;
}

size_t occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
    ++n;
  return n;
}

// Every tag of the page, "<" to ">". Text never holds a raw "<", so each one opens a tag.
std::vector<std::string> tagsOf(const std::string& page) {
  std::vector<std::string> tags;
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1))
    tags.push_back(page.substr(at, page.find('>', at) + 1 - at));
  return tags;
}

std::string tagName(const std::string& tag) {
  size_t start = tag.starts_with("</") ? 2 : 1;
  size_t end = tag.find_first_of(" />\n", start);
  return tag.substr(start, end - start);
}

// The text between the first `open` after `from` and the `close` after it.
std::string between(const std::string& s, const std::string& open, const std::string& close,
                    size_t from = 0) {
  size_t a = s.find(open, from);
  if (a == std::string::npos) return "(no " + open + ")";
  a += open.size();
  return s.substr(a, s.find(close, a) - a);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Markup that text from a response or a name could try to sneak into the page.
const std::string kHostile =
    "</pre></details></summary><script>alert('x')</script><img src=\"http://evil/\" "
    "onerror=\"x\"><style>@import url(http://evil/)</style>&amp;";

}  // namespace

// Text from outside, in a trace and in a one-line field, as the page holds it.
TEST(HtmlReport, EscapesText) {
  struct Row {
    const char* what;
    std::string raw, inTrace, inPath;
  };
  const std::vector<Row> rows = {
      {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;", "a&lt;b&gt;&amp;&quot;c&#39;"},
      {"a closing pre and a script", "</pre><script>x()</script>",
       "&lt;/pre&gt;&lt;script&gt;x()&lt;/script&gt;",
       "&lt;/pre&gt;&lt;script&gt;x()&lt;/script&gt;"},
      {"a reference stays text", "&lt;b&gt;", "&amp;lt;b&amp;gt;", "&amp;lt;b&amp;gt;"},
      {"lines and tabs", "one\ttwo\nthree", "one\ttwo\nthree", "one\\ttwo\\nthree"},
      {"escape, NUL and CR", std::string("a\x1b[31m\0b\rc\r\n", 12), "a\\x1b[31m\\x00b\\rc&#13;\n",
       "a\\x1b[31m\\x00b\\rc\\r\\n"},
      {"C1 control and DEL", "x\xc2\x9by\x7f", "x\\u009by\\x7f", "x\\u009by\\x7f"},
      {"invalid UTF-8", "caf\xe9 \xed\xa0\x80",
       "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"other text kept", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x99\x82",
       "gr\xc3\xbc\xc3\x9f \xf0\x9f\x99\x82", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x99\x82"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    HtmlRequest req = request("Shop/Orders", Outcome::Passed);
    req.trace = r.raw;
    req.path = r.raw;
    const std::string page = formatHtmlReport(reportOf({req}));
    EXPECT_EQ(between(page, "<pre class=\"trace\">", "</pre>"), r.inTrace);
    EXPECT_EQ(between(page, "<span class=\"path\">", "</span>"), r.inPath);
  }
}

// Hostile text in every field leaves the page's own elements as they are: no element the
// writer does not write, one <details> per request, one <pre> per trace.
TEST(HtmlReport, HostileTextAddsNoElement) {
  HtmlRequest failed = request("Shop/Orders", Outcome::Failed);
  HtmlRequest noAnswer = request("Shop/Ping", Outcome::NoAnswer);
  for (HtmlRequest* r : {&failed, &noAnswer}) {
    r->path = r->method = r->statusText = r->error = r->trace = kHostile;
    r->checks = {{kHostile, false, kHostile}, {kHostile, true, ""}};
  }
  HtmlReport report = reportOf({failed, noAnswer, request("Shop/Later", Outcome::NotRun)});
  report.title = report.workspace = report.environment = report.mode = report.generatedAt =
      kHostile;
  const std::string page = formatHtmlReport(report);

  const std::set<std::string> written = {
      "!DOCTYPE", "html", "head", "meta", "title",   "style",   "body", "h1",   "h2",   "section",
      "dl",       "div",  "dt",   "dd",   "data",    "time",    "svg",  "line", "text", "a",
      "rect",     "ul",   "li",   "span", "details", "summary", "p",    "code", "pre"};
  for (const std::string& tag : tagsOf(page))
    EXPECT_TRUE(written.contains(tagName(tag))) << tag;
  EXPECT_EQ(occurrences(page, "<details"), 3u);
  EXPECT_EQ(occurrences(page, "<pre"), 2u);
  EXPECT_EQ(occurrences(page, "<style>"), 1u);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
}

// Failed and unanswered requests first and open, in the run's order; then the passed ones,
// closed; then the ones not run. Each keeps its number in the run.
TEST(HtmlReport, FailedFirstAndOpen) {
  const std::string page = formatHtmlReport(reportOf({
      request("Shop/A", Outcome::Passed),
      request("Shop/B", Outcome::Failed),
      request("Shop/C", Outcome::NotRun),
      request("Shop/D", Outcome::NoAnswer),
      request("Shop/E", Outcome::Passed),
      request("Shop/F", Outcome::Failed),
  }));
  std::vector<std::string> details;
  for (const std::string& tag : tagsOf(page))
    if (tag.starts_with("<details")) details.push_back(tag);
  EXPECT_EQ(details, (std::vector<std::string>{
                         "<details class=\"request failed\" id=\"request-2\" open>",
                         "<details class=\"request no-answer\" id=\"request-4\" open>",
                         "<details class=\"request failed\" id=\"request-6\" open>",
                         "<details class=\"request passed\" id=\"request-1\">",
                         "<details class=\"request passed\" id=\"request-5\">",
                         "<details class=\"request not-run\" id=\"request-3\">",
                     }));
}

// What each request's heading and body say, in words as well as colours.
TEST(HtmlReport, RequestShowsOutcomeChecksAndError) {
  HtmlRequest failed = request("Shop/Orders", Outcome::Failed, 0.5);
  failed.method = "POST";
  failed.attempts = 3;
  failed.checks = {{"status == 200", false, "500"},
                   {"$.id exists", false, ""},
                   {"header Content-Type contains json", true, ""}};
  HtmlRequest noAnswer = request("Shop/Ping", Outcome::NoAnswer, 2);
  HtmlRequest notRun = request("Shop/Later", Outcome::NotRun);
  const std::string page = formatHtmlReport(reportOf({failed, noAnswer, notRun}));

  EXPECT_EQ(between(page, "<summary>", "</summary>"),
            "<span class=\"mark\">\u2717 failed</span> <span class=\"method\">POST</span> <span "
            "class=\"path\">Shop/Orders</span> <span class=\"status\">500 Internal Server "
            "Error</span> <span class=\"time\">0.500 s</span> <span class=\"attempts\">3 "
            "attempts</span>");
  EXPECT_EQ(between(page, "<ul class=\"checks\">\n", "</ul>"),
            "<li class=\"failed\"><span class=\"mark\">\u2717 fail</span> <code>status == "
            "200</code> <span class=\"actual\">actual <code>500</code></span></li>\n"
            "<li class=\"failed\"><span class=\"mark\">\u2717 fail</span> <code>$.id "
            "exists</code> <span class=\"actual\">actual none</span></li>\n"
            "<li class=\"passed\"><span class=\"mark\">\u2713 pass</span> <code>header "
            "Content-Type contains json</code></li>\n");

  const size_t ping = page.find("id=\"request-2\"");
  EXPECT_EQ(between(page, "<summary>", "</summary>", ping),
            "<span class=\"mark\">! no answer</span> <span class=\"method\">GET</span> <span "
            "class=\"path\">Shop/Ping</span> <span class=\"status\">no answer</span> <span "
            "class=\"time\">2.000 s</span>");
  EXPECT_EQ(between(page, "<p class=\"error\">", "</p>", ping),
            "connect to 127.0.0.1 port 9: connection refused");

  const size_t later = page.find("id=\"request-3\"");
  EXPECT_EQ(between(page, "<summary>", "</summary>", later),
            "<span class=\"mark\">\u2013 not run</span> <span class=\"method\">GET</span> <span "
            "class=\"path\">Shop/Later</span>");
  EXPECT_EQ(page.find("<pre", later), std::string::npos);
}

// The counts as given, each in an element a reader (or a test in a browser) can find by id.
TEST(HtmlReport, SummaryShowsTheCounts) {
  HtmlReport report = reportOf({request("Shop/A", Outcome::Passed)});
  report.requests = 17, report.passed = 10, report.failed = 4, report.noAnswer = 2,
  report.notRun = 1;
  report.durationMs = 61'005;
  const std::string page = formatHtmlReport(report);
  EXPECT_EQ(between(page, "id=\"count-requests\">", "<"), "17");
  EXPECT_EQ(between(page, "id=\"count-passed\">", "<"), "10");
  EXPECT_EQ(between(page, "id=\"count-failed\">", "<"), "4");
  EXPECT_EQ(between(page, "id=\"count-no-answer\">", "<"), "2");
  EXPECT_EQ(between(page, "id=\"count-not-run\">", "<"), "1");
  EXPECT_EQ(between(page, "id=\"duration\">", "</dd>"), "<data value=\"61005\">61.005 s</data>");
  EXPECT_NE(page.find("<dt>Environment</dt><dd>staging</dd>"), std::string::npos);

  report.environment.clear();
  EXPECT_EQ(formatHtmlReport(report).find("Environment"), std::string::npos);
}

// One bar per request that ran, in the run's order, coloured by its outcome and named in its
// title; the requests not run have none.
TEST(HtmlReport, OneBarPerRequestThatRan) {
  const std::string page = formatHtmlReport(reportOf({
      request("Shop/A", Outcome::Passed, 0.1),
      request("Shop/B", Outcome::NotRun),
      request("Shop/C", Outcome::Failed, 0.4),
      request("Shop/D", Outcome::NoAnswer, 0.2),
  }));
  std::vector<std::string> bars;
  for (size_t at = page.find("<a href=\"#"); at != std::string::npos;
       at = page.find("<a href=\"#", at + 1))
    bars.push_back(between(page, "<a href=\"", "\"", at) + " " +
                   between(page, "<rect class=\"", "\"", at) + " " +
                   between(page, "<title>", "</title>", at));
  EXPECT_EQ(bars,
            (std::vector<std::string>{"#request-1 bar passed Shop/A: 0.100 s, passed",
                                      "#request-3 bar failed Shop/C: 0.400 s, failed",
                                      "#request-4 bar no-answer Shop/D: 0.200 s, no answer"}));
  EXPECT_EQ(occurrences(page, "<rect"), 3u);
  // The longest bar reaches the top of a round scale: 0.4 s of 0.4 s.
  EXPECT_NE(page.find(">0.4 s</text>"), std::string::npos) << page;
  EXPECT_NE(page.find("3 requests in the run's order"), std::string::npos);
}

// A trace past the limit ends at the last line that fits, with a line that says how much is
// left out; one long line is cut before a character, never inside one.
TEST(HtmlReport, CutsALongTrace) {
  const std::string line(1023, 'x');
  std::string lines;
  while (lines.size() < kHtmlTraceLimit + 5000)
    lines += line + "\n";
  const size_t keptLines = kHtmlTraceLimit / 1024;
  std::string oneLine(kHtmlTraceLimit - 1, 'y');
  oneLine += "\xc3\xa9 and more";

  struct Row {
    const char* what;
    std::string trace, kept;
    size_t left;
  };
  const std::vector<Row> rows = {
      {"lines", lines, lines.substr(0, keptLines * 1024), lines.size() - keptLines * 1024},
      {"one line", oneLine, oneLine.substr(0, kHtmlTraceLimit - 1) + "\n",
       oneLine.size() - (kHtmlTraceLimit - 1)},
      {"just at the limit", std::string(kHtmlTraceLimit, 'z'), std::string(kHtmlTraceLimit, 'z'),
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    HtmlRequest req = request("Shop/Big", Outcome::Passed);
    req.trace = r.trace;
    const std::string pre =
        between(formatHtmlReport(reportOf({req})), "<pre class=\"trace\">", "</pre>");
    if (r.left == 0) {
      EXPECT_EQ(pre, r.kept);
      continue;
    }
    EXPECT_EQ(pre, r.kept + "<span class=\"cut\">[" + std::to_string(r.left) +
                       " more bytes of this trace are left out]</span>\n");
  }
}

// A run of nothing still makes a whole page: the counts at zero, no chart, no request.
TEST(HtmlReport, EmptyReport) {
  HtmlReport report;
  const std::string page = formatHtmlReport(report);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  for (const char* id :
       {"count-requests", "count-passed", "count-failed", "count-no-answer", "count-not-run"})
    EXPECT_EQ(between(page, "id=\"" + std::string(id) + "\">", "<"), "0") << id;
  EXPECT_EQ(between(page, "id=\"duration\">", "</dd>"), "<data value=\"0\">0.000 s</data>");
  EXPECT_NE(page.find("<p>No request ran.</p>"), std::string::npos);
  EXPECT_NE(page.find("<p>No requests.</p>"), std::string::npos);
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_EQ(page.find("<details"), std::string::npos);
}

// The page fetches nothing: a policy that forbids every fetch and script, and no tag or style
// rule that names anything outside the page, even with text that tries.
TEST(HtmlReport, NothingFetches) {
  HtmlRequest failed = request("Shop/Orders", Outcome::Failed);
  failed.trace = failed.path = failed.error = kHostile;
  failed.checks = {{kHostile, false, kHostile}};
  HtmlReport report = reportOf({failed, request("Shop/Ping", Outcome::Passed)});
  report.title = kHostile;
  const std::string page = formatHtmlReport(report);

  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                      "'none'; style-src 'unsafe-inline'\">"),
            std::string::npos);
  for (const std::string& tag : tagsOf(page)) {
    for (const char* attribute : {" src=", " srcset=", " action=", " xlink:href=", " style=",
                                  " data=", " poster=", " background="})
      EXPECT_EQ(tag.find(attribute), std::string::npos) << tag;
    if (size_t href = tag.find(" href="); href != std::string::npos) {
      EXPECT_EQ(tag.substr(href, 8), " href=\"#") << tag;
    }
    EXPECT_EQ(tag.find("url("), std::string::npos) << tag;
  }
  const std::string style = between(page, "<style>", "</style>");
  EXPECT_EQ(style.find("url("), std::string::npos);
  EXPECT_EQ(style.find("@import"), std::string::npos);
  EXPECT_EQ(style.find("@font-face"), std::string::npos);
}

// The page of a known run, through writeHtmlReport, as the browser's test reads it: written
// where KELVAST_HTML_REPORT_PAGE names when set (tests/e2e/test_html_report.py sets it and
// knows these counts and the secret), else to a temporary file. The secret is masked in the
// trace as a run masks it, before the writer sees it.
TEST(HtmlReport, WritesTheKnownRunsPage) {
  const std::string secret = "s3cr3t-T0ken-9f8e7d";
  const kelvast::report::SecretValues secrets(std::vector<std::string>{secret});
  auto traced = [&](HtmlRequest r) {
    r.trace = secrets.mask(r.method + " https://api.example.test/orders?key=" + secret +
                           "\nAuthorization: Bearer " + secret + "\n\n{\"token\":\"" + secret +
                           "\"}\n\n" + std::to_string(r.status) + " " + r.statusText + "\n");
    return r;
  };
  HtmlRequest create = request("Shop/Orders/Create", Outcome::Failed, 0.75);
  create.method = "POST";
  HtmlRequest failed = traced(create);
  failed.checks = {{"status == 201", false, "500"}, {"$.id exists", false, ""}};
  HtmlRequest passed = traced(request("Shop/Orders/List", Outcome::Passed, 0.125));
  passed.checks = {{"status == 200", true, ""}};
  HtmlRequest retried = traced(request("Shop/Orders/Get", Outcome::Passed, 0.3));
  retried.attempts = 2;
  HtmlRequest refused = request("Shop/Health", Outcome::NoAnswer, 0.01);
  HtmlReport report =
      reportOf({passed, failed, retried, refused, request("Shop/Orders/Delete", Outcome::NotRun)});
  report.title = "Team space / Shop";

  const auto named = kelvast::os::environmentValue("KELVAST_HTML_REPORT_PAGE");
  const fs::path path =
      named ? fs::path(*named)
            : fs::temp_directory_path() /
                  ("kelvast-html-" + std::to_string(kelvast::testutil::processId()) + ".html");
  ASSERT_TRUE(writeHtmlReport(path.string(), report));
  const std::string page = readAll(path);
  if (!named) fs::remove(path);
  EXPECT_EQ(page, formatHtmlReport(report));
  EXPECT_EQ(page.find(secret), std::string::npos);
  EXPECT_EQ(occurrences(page, "<rect"), 4u);
}
