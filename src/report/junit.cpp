/*
 * Turns suites of test cases into a JUnit XML document, reads such a document back, and merges a
 * new suite into a report on disk. Writing appends to a string, with text from the cases going
 * through one escaping helper. Reading builds a small tree of nodes and then picks out the
 * elements and attributes that the writer uses. The merge joins both under a lock file: read,
 * parse, rename clashing cases, format everything again, replace the file. Writer and reader must
 * therefore change together, or a report loses data when the next suite is added.
 */
#include "report/junit.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "os/files.h"
#include "report/markup.h"

namespace kelvast::report {
namespace {

// s as XML character data; in an attribute, tabs and line feeds are escaped too (a reader would
// turn them into spaces).
void appendEscaped(std::string& out, std::string_view raw, bool attribute) {
  // Double quotes become references only in attributes, because appendAttribute delimits its
  // values with them; apostrophes can stay as they are in both places.
  appendMarkupText(out, raw, attribute ? text::ControlEscape::All : text::ControlEscape::Body,
                   attribute ? MarkupQuotes::Double : MarkupQuotes::None);
}

// Only the value is escaped. The name goes out as given, so pass a literal that is a valid XML
// name.
void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendEscaped(out, value, true);
  out += '"';
}

// NaN, infinities and negative times count as 0, so one odd duration cannot spoil the sum of a
// whole suite.
double seconds(double s) {
  return std::isfinite(s) && s > 0 ? s : 0;
}

// Seconds to the millisecond, as reporters read them: "0.250".
std::string secondsText(double s) {
  char buf[64];
  // to_chars ignores the locale, so the decimal separator is a point on every machine and
  // from_chars in caseFrom can read it back.
  auto r = std::to_chars(buf, buf + sizeof buf, seconds(s), std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

struct Totals {
  size_t tests = 0, failures = 0, errors = 0, skipped = 0;
  double seconds = 0;
  void add(const JUnitCase& c) {
    ++tests;
    // Each comparison adds 0 or 1. A passed case shows up in tests alone.
    failures += c.outcome == JUnitCase::Outcome::Failed;
    errors += c.outcome == JUnitCase::Outcome::Error;
    skipped += c.outcome == JUnitCase::Outcome::Skipped;
    // The qualifier is needed: inside Totals, the plain name means the member and hides the
    // function.
    seconds += report::seconds(c.seconds);
  }
  void add(const Totals& t) {
    tests += t.tests, failures += t.failures, errors += t.errors, skipped += t.skipped,
        seconds += t.seconds;
  }
};

// Shared by the root and each suite. The skipped count is left out here, and formatJUnit adds it
// to <testsuite> only.
void appendTotals(std::string& out, const Totals& t) {
  out += " tests=\"" + std::to_string(t.tests) + "\" failures=\"" + std::to_string(t.failures) +
         "\" errors=\"" + std::to_string(t.errors) + "\" time=\"" + secondsText(t.seconds) + '"';
}

void appendCase(std::string& out, const JUnitCase& c) {
  out += "    <testcase";
  appendAttribute(out, "classname", c.classname);
  appendAttribute(out, "name", c.name);
  out += " time=\"" + secondsText(c.seconds) + '"';
  // This is also true for a skipped case, which is why the Skipped branch below has to be tested
  // before the failure branch.
  const bool failed = c.outcome != JUnitCase::Outcome::Passed;
  // A case that passed at the first attempt has nothing to nest, so it becomes a self-closing
  // element.
  if (!failed && c.attempts <= 1) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  if (c.outcome == JUnitCase::Outcome::Skipped) {
    out += "      <skipped";
    appendAttribute(out, "message", c.message);
    out += "/>\n";
  } else if (failed) {
    const char* element = c.outcome == JUnitCase::Outcome::Failed ? "failure" : "error";
    out += "      <";
    out += element;
    appendAttribute(out, "message", c.message);
    out += '>';
    // No line break or indentation goes around the text: the reader keeps white space, so any
    // added here would become part of the text after a merge.
    appendEscaped(out, c.text, false);
    out += "</";
    out += element;
    out += ">\n";
  }
  // caseFrom recognises this output by its "attempts: " prefix, so the wording is part of the
  // format.
  if (c.attempts > 1)
    out += "      <system-out>attempts: " + std::to_string(c.attempts) + "</system-out>\n";
  out += "    </testcase>\n";
}

// ---- reading back what formatJUnit wrote ----

struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Node> children;
  std::string text;

  // Null means the attribute is absent, as opposed to present but empty. For a repeated key the
  // first one wins. The pointer is into this node and lasts only as long as its attributes stay
  // unchanged.
  const std::string* attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes)
      if (k == key) return &v;
    return nullptr;
  }
};

// Appends cp in one to four bytes; characters() has already refused anything above 0x10FFFF. For
// example 0x20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A recursive descent parser for the subset of XML the writer needs. It keeps a view, so the text
// must outlive it. The cursor i_ never passes the end of s_, which the substr calls rely on.
class Reader {
 public:
  explicit Reader(std::string_view xml) : s_(xml) {}

  Result<Node> document() {
    skipMisc();
    // Without a DOCTYPE no entities can be defined, so the five predefined names and numeric
    // references are all that characters() has to know.
    if (s_.substr(i_, 9) == "<!DOCTYPE") return bad("a document type declaration");
    auto root = element(0);
    if (!root) return root;
    skipMisc();
    if (i_ != s_.size()) return bad("text after the root element");
    return root;
  }

 private:
  // Bounds the recursion of element(), and with it the stack a nested file can use. The root is
  // depth 0, so depths 0 to 8 are accepted, nine levels in all.
  static constexpr int kMaxDepth = 8;  // ours is four deep

  std::unexpected<Error> bad(const std::string& what) const {
    // characters() does not move the cursor, so for a bad reference this offset is the start of
    // the text or value holding it.
    return fail(ErrorKind::File, what + " at byte " + std::to_string(i_));
  }

  bool starts(std::string_view p) const { return s_.substr(i_, p.size()) == p; }

  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }

  // White space, the XML declaration, comments.
  void skipMisc() {
    for (;;) {
      skipSpace();
      std::string_view close = starts("<?") ? "?>" : starts("<!--") ? "-->" : "";
      if (close.empty()) return;
      size_t end = s_.find(close, i_);
      // An unclosed comment or declaration swallows the rest of the text, and the caller then
      // fails for lack of an element or an end tag.
      i_ = end == std::string_view::npos ? s_.size() : end + close.size();
    }
  }

  // Returns an empty view, with the cursor unmoved, when no name starts here; callers turn that
  // into an error. The cast matters, since isalnum is undefined for negative char values.
  std::string_view name() {
    size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '_' || s_[i_] == ':' || s_[i_] == '.'))
      ++i_;
    return s_.substr(start, i_ - start);
  }

  Result<std::string> characters(std::string_view raw) const {
    std::string out;
    out.reserve(raw.size());
    for (size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] != '&') {
        out += raw[k];
        continue;
      }
      size_t semi = raw.find(';', k);
      if (semi == std::string_view::npos) return bad("an unterminated reference");
      std::string_view ref = raw.substr(k + 1, semi - k - 1);
      if (ref == "amp")
        out += '&';
      else if (ref == "lt")
        out += '<';
      else if (ref == "gt")
        out += '>';
      else if (ref == "quot")
        out += '"';
      else if (ref == "apos")
        out += '\'';
      else if (ref.size() > 1 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        // "#13" leaves the digits "13" in base 10, which is how the writer stores a carriage
        // return; "#x1F" leaves "1F" in base 16, giving 31.
        std::string_view digits = ref.substr(hex ? 2 : 1);
        unsigned long cp = 0;
        auto [p, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // from_chars stops quietly at the first character it cannot use, so the end pointer is
        // compared too: "#12a" is refused rather than read as 12.
        if (ec != std::errc{} || p != digits.data() + digits.size() || digits.empty() ||
            cp > 0x10FFFF)
          return bad("a bad character reference");
        appendUTF8(out, static_cast<char32_t>(cp));
      } else {
        return bad("an unknown entity");
      }
      // Lands on the semicolon; the loop's own increment then steps past it.
      k = semi;
    }
    return out;
  }

  // Expects the cursor on the element's '<' and leaves it just past the element on success.
  // Attributes come first, then content until the matching end tag.
  Result<Node> element(int depth) {
    if (depth > kMaxDepth) return bad("elements nested too deep");
    if (!starts("<")) return bad("no element");
    ++i_;
    Node node;
    node.name = std::string(name());
    if (node.name.empty()) return bad("a nameless element");
    for (;;) {
      skipSpace();
      if (starts("/>")) {
        i_ += 2;
        return node;
      }
      if (starts(">")) {
        ++i_;
        break;
      }
      std::string key(name());
      if (key.empty()) return bad("a malformed attribute");
      skipSpace();
      if (!starts("=")) return bad("an attribute without a value");
      ++i_;
      skipSpace();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return bad("an unquoted value");
      // Either kind of quote may open a value, and only the same kind closes it.
      const char quote = s_[i_++];
      size_t end = s_.find(quote, i_);
      if (end == std::string_view::npos) return bad("an unterminated value");
      auto value = characters(s_.substr(i_, end - i_));
      if (!value) return std::unexpected(value.error());
      node.attributes.emplace_back(std::move(key), std::move(*value));
      i_ = end + 1;
    }
    for (;;) {
      size_t lt = s_.find('<', i_);
      if (lt == std::string_view::npos) return bad("an unclosed <" + node.name + ">");
      auto chars = characters(s_.substr(i_, lt - i_));
      if (!chars) return std::unexpected(chars.error());
      // Text before, between and after children is joined into one string. For container elements
      // that is just the writer's indentation, which nobody reads.
      node.text += *chars;
      i_ = lt;
      if (starts("<!--")) {
        skipMisc();
        continue;
      }
      // Comments have to be handled before this test, because "<!" matches their opening as well.
      if (starts("<![CDATA[") || starts("<?") || starts("<!"))
        return bad("markup this report never holds");
      if (starts("</")) {
        i_ += 2;
        if (name() != node.name) return bad("a mismatched end tag for <" + node.name + ">");
        skipSpace();
        if (!starts(">")) return bad("a malformed end tag");
        ++i_;
        return node;
      }
      auto child = element(depth + 1);
      if (!child) return child;
      node.children.push_back(std::move(*child));
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

std::string attributeOr(const Node& n, std::string_view key) {
  const std::string* v = n.attribute(key);
  return v ? *v : std::string();
}

JUnitCase caseFrom(const Node& n) {
  JUnitCase c;
  c.classname = attributeOr(n, "classname");
  c.name = attributeOr(n, "name");
  std::string time = attributeOr(n, "time");
  // The result is not checked: if the number cannot be read, the field keeps its default of 0.
  // Times come back rounded to the millisecond, and totals after a merge are sums of those rounded
  // values.
  std::from_chars(time.data(), time.data() + time.size(), c.seconds);
  for (const Node& child : n.children) {
    if (child.name == "failure" || child.name == "error") {
      c.outcome = child.name == "failure" ? JUnitCase::Outcome::Failed : JUnitCase::Outcome::Error;
      c.message = attributeOr(child, "message");
      c.text = child.text;
    } else if (child.name == "skipped") {
      c.outcome = JUnitCase::Outcome::Skipped;
      c.message = attributeOr(child, "message");
    } else if (child.name == "system-out" && child.text.starts_with("attempts: ")) {
      // 10 is the length of "attempts: ", so "attempts: 3" leaves "3". Unreadable digits leave the
      // default of 1.
      std::string_view digits = std::string_view(child.text).substr(10);
      std::from_chars(digits.data(), digits.data() + digits.size(), c.attempts);
    }
  }
  return c;
}

// Elements and properties that have no field in JUnitSuite are dropped, so they vanish from the
// file at the next merge.
JUnitSuite suiteFrom(const Node& n) {
  JUnitSuite suite;
  suite.name = attributeOr(n, "name");
  for (const Node& child : n.children) {
    if (child.name == "testcase") suite.cases.push_back(caseFrom(child));
    if (child.name != "properties") continue;
    for (const Node& p : child.children) {
      std::string key = attributeOr(p, "name"), value = attributeOr(p, "value");
      if (key == "workspace") suite.workspace = value;
      if (key == "environment") suite.environment = value;
      if (key == "mode") suite.mode = value;
    }
  }
  return suite;
}

// name, or the first of "name (2)", "name (3)"… that is not taken yet; taken then holds it.
std::string uniqueName(const std::string& name, std::set<std::string>& taken) {
  std::string candidate = name;
  // The number is put after the original name, not after the last candidate. With "Get" and "Get
  // (2)" taken, both inserts fail and "Get (3)" is returned.
  for (int n = 2; !taken.insert(candidate).second; ++n)
    candidate = name + " (" + std::to_string(n) + ")";
  return candidate;
}

// The lock is given back on every way out of the merge.
struct LockHeld {
  std::string path;
  ~LockHeld() { os::releaseLockFile(path); }
};

}  // namespace

std::string formatJUnit(const std::vector<JUnitSuite>& suites) {
  Totals all;
  // The suites are built apart from the head, because the root's opening tag carries totals that
  // are known only after the last suite.
  std::string body;
  for (const JUnitSuite& suite : suites) {
    Totals t;
    for (const JUnitCase& c : suite.cases)
      t.add(c);
    all.add(t);
    body += "  <testsuite";
    appendAttribute(body, "name", suite.name);
    appendTotals(body, t);
    body += " skipped=\"" + std::to_string(t.skipped) + "\">\n    <properties>\n";
    // suiteFrom looks these three names up again. Empty values are written too, so the properties
    // are the same in every suite.
    for (auto [key, value] :
         {std::pair<const char*, const std::string&>{"workspace", suite.workspace},
          {"environment", suite.environment},
          {"mode", suite.mode}}) {
      body += "      <property";
      appendAttribute(body, "name", key);
      appendAttribute(body, "value", value);
      body += "/>\n";
    }
    body += "    </properties>\n";
    for (const JUnitCase& c : suite.cases)
      appendCase(body, c);
    body += "  </testsuite>\n";
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
  appendTotals(out, all);
  out += ">\n";
  out += body;
  out += "</testsuites>\n";
  return out;
}

Result<std::vector<JUnitSuite>> parseJUnit(std::string_view xml) {
  // An empty or blank file counts as a report without suites, so a merge can start from one.
  if (xml.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::vector<JUnitSuite>{};
  auto root = Reader(xml).document();
  if (!root) return std::unexpected(root.error());
  if (root->name != "testsuites")
    return fail(ErrorKind::File, "its root element is <" + root->name + ">, not <testsuites>");
  std::vector<JUnitSuite> suites;
  for (const Node& child : root->children)
    if (child.name == "testsuite") suites.push_back(suiteFrom(child));
  return suites;
}

Status writeJUnit(const std::string& path, JUnitSuite suite, int lockWaitMs) {
  const std::string lock = path + ".lock";
  // The lock is taken before the read and kept until the replacement is done. Otherwise two
  // writers could start from the same content, and the later one would erase the other's suite.
  if (auto locked = os::acquireLockFile(lock, lockWaitMs); !locked) return locked;
  LockHeld held{lock};

  // A report is text a person could read in an editor; one past this is no report of ours.
  constexpr size_t kLimit = size_t{256} << 20;
  bool missing = false;
  auto existing = os::readFile(path, &missing, kLimit, os::FileKind::Regular);
  // Only a missing file means a fresh start. Any other read failure ends here, before the existing
  // report could be replaced.
  if (!existing && !missing) return std::unexpected(existing.error());
  std::vector<JUnitSuite> suites;
  if (existing) {
    auto parsed = parseJUnit(*existing);
    // A file that does not parse is left untouched instead of being overwritten.
    if (!parsed)
      return fail(ErrorKind::File,
                  path + ": not a junit report that can be added to: " + parsed.error().message);
    suites = std::move(*parsed);
  }

  // Names are collected across all suites, and uniqueName adds each new one, so repeats within the
  // new suite are numbered as well. Cases already in the file keep their names.
  std::set<std::string> taken;
  for (const JUnitSuite& s : suites)
    for (const JUnitCase& c : s.cases)
      taken.insert(c.name);
  for (JUnitCase& c : suite.cases)
    c.name = uniqueName(c.name, taken);
  suites.push_back(std::move(suite));
  // The return value is computed before held is destroyed, so the lock is released only after the
  // replacement has finished.
  return os::replaceFile(path, formatJUnit(suites));
}

}  // namespace kelvast::report
