/*
 * Checks the UTF-8 and Unicode helpers of kelvast::text: coding of single code points, validation,
 * white space, trimming, case folding and case mapping. The table-driven tests walk rows of input
 * and expected result and name the current row with SCOPED_TRACE. The last group reads the Unicode
 * Character Database installed on the machine, builds the expected result for every code point and
 * compares the functions with it; it is skipped when that database is absent or of another
 * version. Those tests use trim and appendRune to prepare their expectations, so a fault in either
 * can also surface there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "text/unicode.h"
#include "text/unicode_tables.h"

namespace kelvast::text {
namespace {

// Invalid UTF-8 and look-alike blanks are unreadable in a failure message, so strings are compared
// as hex text: "x" followed by byte A0 becomes "78 A0 ". The buffer holds exactly two digits, the
// space and the terminator.
std::string hex(std::string_view s) {
  std::string out;
  char buf[4];
  for (char byte : s) {
    // Where char is signed, byte A0 would widen to a negative int and print as FFFFFFA0, cut off
    // by the four-byte buffer.
    auto c = static_cast<unsigned char>(byte);
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// Sixteen bytes also hold values beyond Unicode, which the appendRune test passes in: U+FFFFFFFF
// takes ten characters and the terminator.
std::string name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// ---- decodeRune / appendRune ----

struct DecodeCase {
  const char* name;
  std::string bytes;
  char32_t cp;
  // Bytes consumed. It is 1 for every invalid sequence, however long it looks, so a caller that
  // steps by width resumes at the very next byte.
  size_t width;
  bool valid;
};

TEST(DecodeRune, ValidAndInvalidSequences) {
  // The valid rows sit on the edges of each encoded length and of the surrogate gap; the invalid
  // ones lie just past those edges or break off early. For example ED 9F BF is U+D7FF, while ED A0
  // 80 would be U+D800 and is refused.
  const std::vector<DecodeCase> cases = {
      {"ascii", "A", U'A', 1, true},
      {"nul", std::string(1, '\0'), 0, 1, true},
      {"two-byte lowest", "\xC2\x80", 0x80, 2, true},
      {"two-byte highest", "\xDF\xBF", 0x7FF, 2, true},
      {"three-byte lowest", "\xE0\xA0\x80", 0x800, 3, true},
      {"just below surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"just above surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"three-byte highest", "\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"four-byte lowest", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"replacement char itself", "\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"trailing bytes are not consumed", "\xC3\xA9xyz", 0xE9, 2, true},

      {"overlong NUL", "\xC0\x80", kReplacementChar, 1, false},
      {"overlong two-byte", "\xC1\xBF", kReplacementChar, 1, false},
      {"overlong three-byte", "\xE0\x9F\xBF", kReplacementChar, 1, false},
      {"overlong three-byte slash", "\xE0\x80\xAF", kReplacementChar, 1, false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", kReplacementChar, 1, false},
      {"high surrogate", "\xED\xA0\x80", kReplacementChar, 1, false},
      {"low surrogate", "\xED\xBF\xBF", kReplacementChar, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacementChar, 1, false},
      {"lead F5", "\xF5\x80\x80\x80", kReplacementChar, 1, false},
      {"lead FF", "\xFF", kReplacementChar, 1, false},
      {"lone continuation", "\x80", kReplacementChar, 1, false},
      {"truncated two-byte", "\xC3", kReplacementChar, 1, false},
      {"truncated three-byte", "\xE2\x82", kReplacementChar, 1, false},
      {"truncated four-byte", "\xF0\x9F\x98", kReplacementChar, 1, false},
      {"ascii where continuation expected", "\xC3\x41", kReplacementChar, 1, false},
      {"bad third byte", "\xE2\x82\x41", kReplacementChar, 1, false},
      {"bad fourth byte", "\xF0\x9F\x98\xC3", kReplacementChar, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rune r = decodeRune(c.bytes, 0);
    EXPECT_EQ(r.cp, c.cp);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.valid, c.valid);
  }
}

TEST(DecodeRune, DecodesAtOffsetAndStopsAtEndOfView) {
  std::string_view s = "a\xE2\x82\xAC";  // a€
  // Offset 1 skips the "a" and lands on the lead byte of the three-byte euro sign.
  Rune r = decodeRune(s, 1);
  EXPECT_EQ(r.cp, U'€');
  EXPECT_EQ(r.width, 3u);
  // A sequence cut by the end of the view is invalid even if the bytes beyond it would fit.
  Rune cut = decodeRune(s.substr(0, 3), 1);
  EXPECT_FALSE(cut.valid);
  EXPECT_EQ(cut.width, 1u);
}

TEST(AppendRune, RoundTripsEveryScalarValue) {
  std::string buf;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no UTF-8 form. appendRune writes U+FFFD for them, so the round trip would
    // return a different code point.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    buf.clear();
    appendRune(buf, cp);
    Rune r = decodeRune(buf, 0);
    // ASSERT stops at the first mismatch; with over a million values, EXPECT could flood the log.
    ASSERT_TRUE(r.valid) << name(cp);
    ASSERT_EQ(r.cp, cp);
    ASSERT_EQ(r.width, buf.size()) << name(cp);
  }
}

TEST(AppendRune, UnencodableValuesBecomeReplacementChar) {
  for (char32_t cp :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    // Starting from "x" shows that appendRune adds to the string and keeps what it already holds.
    std::string out = "x";
    appendRune(out, cp);
    EXPECT_EQ(out, "x\xEF\xBF\xBD") << name(cp);
  }
}

// ---- isValidUTF8 ----

TEST(IsValidUTF8, WholeTextsAtEveryPositionOfTheEightByteSteps) {
  // Seventeen bytes: two full eight-byte steps and one byte left over, so both the stepping and
  // the remainder are exercised.
  const std::string ascii = "curl 'http://h/x'";  // longer than one eight-byte step
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii only", ascii, true},
      {"NUL and controls are text", std::string("a\0b\x1b[1m", 7), true},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"byte order mark", "\xEF\xBB\xBF" + ascii, true},
      {"latin-1 byte", "caf\xE9", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"truncated at the end", "\xE2\x82", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
    // Wherever the bytes fall against the steps over ASCII, before, inside and after them.
    for (size_t before = 0; before <= 9; ++before) {
      SCOPED_TRACE(before);
      EXPECT_EQ(isValidUTF8(ascii.substr(0, before) + c.bytes), c.valid);
      // Text after the sequence must not change the verdict: E2 82 cut off at the end stays
      // invalid when the "c" of curl follows, as that is no continuation byte.
      EXPECT_EQ(isValidUTF8(ascii.substr(0, before) + c.bytes + ascii), c.valid);
    }
  }
}

// ---- isSpace / trim ----

TEST(IsSpace, WhiteSpacePropertyOnly) {
  for (char32_t cp :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(isSpace(cp)) << name(cp);
  }
  // Zero-width space, BOM, the separators U+001C..U+001F and the Mongolian vowel separator are
  // not White_Space, even though some libraries treat them as blanks.
  for (char32_t cp : {U'a', U'\0', U'\u001C', U'\u001F', U'\u200B', U'\u180E', U'\uFEFF', U'\u2060',
                      U'\u00AD', U'\u200C', kReplacementChar, char32_t{0x10FFFF}}) {
    EXPECT_FALSE(isSpace(cp)) << name(cp);
  }
}

struct TrimCase {
  const char* name;
  std::string in;
  std::string want;
};

// Trimming has to recognize whole characters from both ends, not single bytes. In "x E2 C2 85" the
// last two bytes form U+0085 and go, while the stray E2 before them is no space and stops the
// trimming. Malformed bytes are kept as they are, unlike in toLower and toUpper.
TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::vector<TrimCase> cases = {
      {"empty", "", ""},
      {"nothing to trim", "abc", "abc"},
      {"ascii controls", "\t\r\n\v\f abc \f\v\n\r\t", "abc"},
      {"inner space kept", "  a b\tc  ", "a b\tc"},
      {"no-break space", "\u00A0name\u00A0", "name"},
      {"em space", "\u2003name\u2003", "name"},
      {"next line", "\u0085name\u0085", "name"},
      {"ideographic space", "\u3000名前\u3000", "名前"},
      {"line and paragraph separators", "\u2028x\u2029", "x"},
      {"mixed run", " \u00A0\t\u3000x\u2003\n\u0085 ", "x"},
      {"only white space", " \u00A0\u3000\t", ""},
      {"zero-width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"zero-width space stops trimming", " \u200B x \u200B ", "\u200B x \u200B"},
      {"bom is not white space", "\uFEFFx", "\uFEFFx"},
      {"non-space multibyte at end kept", " café ", "café"},
      {"lone continuation byte A0 is not a no-break space", "x\xA0", "x\xA0"},
      {"lone continuation byte 85 is not next line", "\x85x", "\x85x"},
      {"truncated no-break space", "x\xC2", "x\xC2"},
      {"invalid byte before a space run", "x\xE2\xC2\x85", "x\xE2"},
      {"overlong space is not a space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(trim(c.in)), hex(c.want));
  }
}

TEST(Trim, ReturnsAViewIntoTheInput) {
  std::string s = "\u3000 key \u00A0";
  std::string_view t = trim(s);
  EXPECT_EQ(t, "key");
  // The ideographic space takes three bytes and the ASCII space one, so the view starts at offset
  // 4 of s. Because it points into s, it is usable only while s is alive and unchanged.
  EXPECT_EQ(t.data(), s.data() + 4);
}

// ---- simpleFold / equalFold ----

TEST(SimpleFold, UsesCommonAndSimpleStatusesOnly) {
  // in is the code point to fold and want its single-code-point result. A code point without a
  // simple folding maps to itself, as the rows for z, @ and U+0130 show.
  struct Case {
    char32_t in, want;
  };
  const Case cases[] = {
      {U'A', U'a'},
      {U'z', U'z'},
      {U'@', U'@'},
      {U'\u212A', U'k'},       // Kelvin sign
      {U'\u017F', U's'},       // long s
      {U'\u03C2', U'\u03C3'},  // final sigma
      {U'\u03A3', U'\u03C3'},
      {U'\u00B5', U'\u03BC'},          // micro sign folds to mu
      {U'\u1E9E', U'\u00DF'},          // capital sharp s: status S
      {U'\u00DF', U'\u00DF'},          // sharp s: only a full folding
      {U'\u0130', U'\u0130'},          // dotted capital I: only F and T entries
      {U'\u0418', U'\u0438'},          // Cyrillic И
      {U'\u0401', U'\u0451'},          // Cyrillic Ё
      {U'\u10A0', U'\u2D00'},          // Georgian
      {U'\U00010400', U'\U00010428'},  // Deseret, beyond the BMP
      {U'\u0100', U'\u0101'},          // alternating upper/lower pairs
      {U'\u0101', U'\u0101'},
      {kReplacementChar, kReplacementChar},
  };
  for (const auto& c : cases)
    EXPECT_EQ(simpleFold(c.in), c.want) << name(c.in);
}

struct FoldCase {
  const char* name;
  std::string a, b;
  bool want;
};

// Strings are equal when their folded code points agree one by one and both end together. Byte
// lengths say nothing about that: Kelvin sign, a, long s take six bytes and still equal the three
// of "KAS". In the prefix row the Kelvin sign matches the first k, and the second k makes the
// strings differ.
TEST(EqualFold, SimpleCaseFolding) {
  const std::vector<FoldCase> cases = {
      {"empty", "", "", true},
      {"ascii case", "My Collection", "mY cOLLECTION", true},
      {"ascii differs", "abc", "abd", false},
      {"non-letters are not folded", "[", "{", false},
      {"at sign vs backquote", "@", "`", false},
      {"kelvin sign vs k", "\u212A", "k", true},
      {"kelvin sign vs K", "\u212Aelvin", "KELVIN", true},
      {"long s vs s", "\u017F", "s", true},
      {"long s vs S", "mi\u017F\u017Fion", "MISSION", true},
      {"final sigma vs sigma", "\u03C2", "\u03C3", true},
      {"final sigma vs capital sigma", "ΟΔΟΣ", "οδος", true},
      {"sharp s vs SS (full folding only)", "ß", "SS", false},
      {"sharp s vs ss", "straße", "strasse", false},
      {"capital sharp s vs sharp s", "\u1E9E", "ß", true},
      {"dotted capital I vs i", "\u0130", "i", false},
      {"dotless i vs I", "\u0131", "I", false},
      {"cyrillic", "Привет", "пРИВЕТ", true},
      {"accented latin", "ÉCOLE", "école", true},
      {"deseret", "\U00010400", "\U00010428", true},
      {"shorter", "abc", "ab", false},
      {"longer", "ab", "abc", false},
      {"prefix match under folding", "\u212A", "kk", false},
      {"empty vs non-empty", "", "a", false},
      {"different byte lengths, equal", "\u212Aa\u017F", "KAS", true},
      {"invalid bytes compare as U+FFFD", "a\xFF", "A\xFE", true},
      {"invalid byte vs encoded U+FFFD", "\xC0", "\xEF\xBF\xBD", true},
      {"invalid byte vs letter", "\xFF", "a", false},
      {"truncated sequence vs complete", "\xC3", "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(equalFold(c.a, c.b), c.want);
    // Swapping the arguments catches a comparison that notices leftover input on one side only or
    // folds just one of the two.
    EXPECT_EQ(equalFold(c.b, c.a), c.want) << "not symmetric";
  }
}

// ---- toLower / toUpper ----

struct CaseMapCase {
  const char* name;
  std::string in;
  std::string lower;
  std::string upper;
};

// Each code point maps to exactly one other, without regard to its neighbours, so a word-final
// capital sigma still lowers to the ordinary sigma. The byte length can change: the Kelvin sign
// takes three bytes and its lower case k one. Every invalid byte becomes its own U+FFFD, so the
// three bytes of an encoded surrogate yield three of them.
TEST(CaseMapping, SimpleMappingsPerCharacter) {
  const std::vector<CaseMapCase> cases = {
      {"empty", "", "", ""},
      {"ascii", "Hello, World 42!", "hello, world 42!", "HELLO, WORLD 42!"},
      {"dotted capital I lowers to plain i", "\u0130", "i", "\u0130"},
      {"dotless i uppers to I", "\u0131", "\u0131", "I"},
      {"sharp s has no simple upper", "ß", "ß", "ß"},
      {"capital sharp s lowers to sharp s", "\u1E9E", "ß", "\u1E9E"},
      {"cyrillic", "Москва ЁЖ", "москва ёж", "МОСКВА ЁЖ"},
      {"greek sigmas", "ΣΑΣ ς", "σασ ς", "ΣΑΣ Σ"},
      {"kelvin sign lowers to k", "\u212A", "k", "\u212A"},
      {"long s uppers to S", "\u017F", "\u017F", "S"},
      {"micro sign uppers to capital mu", "\u00B5", "\u00B5", "\u039C"},
      {"titlecase digraph", "\u01C5", "\u01C6", "\u01C4"},
      {"ligature has no simple mapping", "\uFB01", "\uFB01", "\uFB01"},
      {"deseret", "\U00010400\U00010428", "\U00010428\U00010428", "\U00010400\U00010400"},
      {"invalid byte", "a\xFFz", "a\uFFFDz", "A\uFFFDZ"},
      {"overlong", "\xC0\xAF", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "É\xC3", "é\uFFFD", "É\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(toLower(c.in)), hex(c.lower));
    EXPECT_EQ(hex(toUpper(c.in)), hex(c.upper));
  }
}

// ---- the generated tables against the database they came from ----

// Checks every code point against the installed Unicode Character Database when it holds the
// version the tables were generated from; that catches a generator that dropped or merged runs.
class UcdTables : public ::testing::Test {
 protected:
  // The trailing slash is needed because file names are appended directly.
  static constexpr const char* kDir = "/usr/share/unicode/";
  // One past the highest code point, 0x10FFFF; it serves as the table size and as the exclusive
  // end of the loops.
  static constexpr char32_t kCodeSpace = 0x110000;

  // GTEST_SKIP here also keeps the test body from running. Only CaseFolding.txt is looked at, and
  // its first line has to name exactly the version in kUnicodeVersion, since another version may
  // map characters differently.
  void SetUp() override {
    std::ifstream f(std::string(kDir) + "CaseFolding.txt");
    std::string first;
    if (!f || !std::getline(f, first)) GTEST_SKIP() << "no Unicode Character Database installed";
    std::string want = "# CaseFolding-" + std::string(tables::kUnicodeVersion) + ".txt";
    if (first != want) GTEST_SKIP() << "installed database is " << first;
  }

  // Returns one list of trimmed fields for each data line. Comments are cut off first, and a line
  // left without a semicolon is no record. A file that cannot be opened gives an empty list rather
  // than an error, so the tests need their own check that data arrived.
  static std::vector<std::vector<std::string>> records(const std::string& file) {
    std::vector<std::vector<std::string>> out;
    std::ifstream f(std::string(kDir) + file);
    std::string line;
    while (std::getline(f, line)) {
      // Without a '#', find gives npos and substr keeps the whole line.
      line = line.substr(0, line.find('#'));
      if (line.find(';') == std::string::npos) continue;
      std::vector<std::string> fields;
      std::stringstream ss(line);
      std::string field;
      // getline reports no empty field after a final semicolon, so "a;b;" gives two fields and
      // records of one file can differ in length.
      while (std::getline(ss, field, ';')) {
        auto t = trim(field);
        // The view from trim points into field, so it is copied into a string before the next
        // getline overwrites field.
        fields.emplace_back(t);
      }
      out.push_back(std::move(fields));
    }
    return out;
  }

  // Reads bare hexadecimal and stops at the first other character, so only the first of several
  // code points would be taken. stoul throws on a field without digits, which is why callers test
  // for empty ones.
  static char32_t parse(const std::string& s) {
    return static_cast<char32_t>(std::stoul(s, nullptr, 16));
  }
};

TEST_F(UcdTables, SimpleFoldMatchesCaseFolding) {
  // The database lists only code points that change, so the table starts as the identity and the
  // records overwrite single entries.
  std::vector<char32_t> want(kCodeSpace);
  for (char32_t cp = 0; cp < kCodeSpace; ++cp)
    want[cp] = cp;
  size_t n = 0;
  for (const auto& r : records("CaseFolding.txt")) {
    // Statuses F and T are passed over: F may give several code points, which a single entry
    // cannot hold, and T is for Turkic languages. The comma keeps the count under the same
    // condition as the assignment.
    if (r[1] == "C" || r[1] == "S") want[parse(r[0])] = parse(r[2]), ++n;
  }
  // Guards against a file that parsed to little or nothing, which would leave the identity table
  // as the expectation.
  ASSERT_GT(n, 1000u);
  for (char32_t cp = 0; cp < kCodeSpace; ++cp) {
    ASSERT_EQ(simpleFold(cp), want[cp]) << name(cp);
  }
}

TEST_F(UcdTables, CaseMappingsMatchUnicodeData) {
  std::vector<char32_t> lower(kCodeSpace), upper(kCodeSpace);
  for (char32_t cp = 0; cp < kCodeSpace; ++cp)
    lower[cp] = upper[cp] = cp;
  for (const auto& r : records("UnicodeData.txt")) {
    // Trailing empty fields are not in the record.
    if (r.size() > 12 && !r[12].empty()) upper[parse(r[0])] = parse(r[12]);
    // Field 12 is the simple upper case and field 13 the simple lower case. The record of A has an
    // empty field 12 and 0061 in field 13, so it changes only lower.
    if (r.size() > 13 && !r[13].empty()) lower[parse(r[0])] = parse(r[13]);
  }
  // Proves that UnicodeData.txt was read and its columns were not swapped; SetUp has not checked
  // that this file exists.
  ASSERT_EQ(lower['A'], U'a');
  ASSERT_EQ(upper['a'], U'A');
  // Whole blocks at a time keep this fast; a block that differs is then searched for the culprit.
  constexpr char32_t kBlock = 0x1000;
  // The code space is exactly 272 blocks of 0x1000, so first + kBlock never runs past the end of
  // the tables.
  for (char32_t first = 0; first < kCodeSpace; first += kBlock) {
    std::string s, l, u;
    for (char32_t cp = first; cp < first + kBlock; ++cp) {
      // Surrogates cannot be encoded, so the block at 0xD000 contributes only its first half, up
      // to U+D7FF.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      appendRune(s, cp);
      appendRune(l, lower[cp]);
      appendRune(u, upper[cp]);
    }
    if (toLower(s) == l && toUpper(s) == u) continue;
    for (char32_t cp = first; cp < first + kBlock; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      std::string one, want;
      appendRune(one, cp);
      appendRune(want, lower[cp]);
      ASSERT_EQ(toLower(one), want) << name(cp);
      want.clear();
      appendRune(want, upper[cp]);
      ASSERT_EQ(toUpper(one), want) << name(cp);
    }
  }
}

TEST_F(UcdTables, IsSpaceMatchesPropList) {
  std::vector<bool> want(kCodeSpace, false);
  for (const auto& r : records("PropList.txt")) {
    if (r[1] != "White_Space") continue;
    // The first field is a single code point or an inclusive range. For "0009..000D" the dots are
    // at index 4, so lo is 9 and hi is read from index 6 as 0xD. Without dots, substr takes the
    // whole field and hi equals lo.
    auto dots = r[0].find("..");
    char32_t lo = parse(r[0].substr(0, dots));
    char32_t hi = dots == std::string::npos ? lo : parse(r[0].substr(dots + 2));
    for (char32_t cp = lo; cp <= hi; ++cp)
      want[cp] = true;
  }
  // Going through all code points also finds characters wrongly taken for spaces. An unread
  // PropList.txt would fail here too, as isSpace is true for the tab and the table would say
  // false.
  for (char32_t cp = 0; cp < kCodeSpace; ++cp) {
    ASSERT_EQ(isSpace(cp), want[cp]) << name(cp);
  }
}

}  // namespace
}  // namespace kelvast::text
