// Masking secret values by value: the spellings looked for, whole texts, texts written in pieces,
// and URLs in error messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "report/secret_values.h"

namespace kelvast::report {
namespace {

// A braced list such as {c.secret} becomes a vector here, before any SecretValues constructor is
// considered.
SecretValues secretsOf(std::vector<std::string> values) {
  return SecretValues(values);
}

// Length is counted in characters, not bytes: "\xc3\xa9t\xc3\xa9" has five bytes but three
// characters and stays, while "abcd" has four and is masked. Occurrences that only touch keep a
// mask each, so s3cr3ts3cr3t gives six asterisks; those that share bytes, like xabc and abcdef in
// xabcdef, give one. In base64 the padding is not part of the match, so cGFzczE= leaves its '='
// after the mask.
TEST(SecretValues, MasksEverySpellingWhereverItStands) {
  struct Case {
    const char* name;
    std::vector<std::string> secrets;
    std::string text;
    std::string want;
  } cases[] = {
      {"URL path",
       {"s3cr3t-value"},
       "https://h/users/s3cr3t-value/items",
       "https://h/users/***/items"},
      {"inside a longer string",
       {"s3cr3t"},
       "prefix-s3cr3t-suffix s3cr3ts3cr3t",
       "prefix-***-suffix ******"},
      {"query, space as +", {"two words&more"}, "?a=1&q=two+words%26more", "?a=1&q=***"},
      {"query, space as %20", {"two words&more"}, "x=two%20words%26more", "x=***"},
      {"path escaping keeps / and &", {"a/b c&d"}, "/x/a/b%20c&d/y", "/x/***/y"},
      {"JSON quote", {"pa\"ss"}, R"({"note": "pa\"ss"})", R"({"note": "***"})"},
      {"JSON as this program writes <>&", {"a<b>&c"}, R"("a\u003cb\u003e\u0026c")", R"("***")"},
      {"non-ASCII as is and escaped", {"w\xc3\xb6rd"}, "w\xc3\xb6rd w\\u00f6rd", "*** ***"},
      {"astral character escaped as a pair", {"key\xf0\x9f\x94\x91"}, R"(key\ud83d\udd11)", "***"},
      {"line feed escaped", {"line1\nline2"}, R"("line1\nline2")", R"("***")"},
      {"lines indented as a report body", {"line1\nline2"}, "    line1\n    line2\n", "    ***\n"},
      {"longest value first", {"abcd", "abcdefgh"}, "abcdefgh abcd", "*** ***"},
      {"overlapping values become one mask", {"xabc", "abcdef"}, "xabcdef", "***"},
      {"three characters are left alone", {"abc"}, "abc abcabc", "abc abcabc"},
      {"three non-ASCII characters are left alone",
       {"\xc3\xa9t\xc3\xa9"},
       "\xc3\xa9t\xc3\xa9",
       "\xc3\xa9t\xc3\xa9"},
      {"four characters are masked", {"abcd"}, "abcd", "***"},
      {"no secret", {}, "abcd", "abcd"},
      {"at both ends", {"edge"}, "edge middle edge", "*** middle ***"},
      // Put into a query as it is, '+' reads back as a space and %xx as its byte; the URL is
      // then shown escaped again.
      {"query value read back as a server reads it",
       {"s3cr/t+v", "p%41ss"},
       "?key=s3cr%2Ft+v&b=pAss",
       "?key=***&b=***"},
      // "tok?>~" is dG9rPz5+ in the standard alphabet and dG9rPz5- in the URL-safe one.
      {"base64, padded or not, either alphabet",
       {"tok?>~", "pass1"},
       "a dG9rPz5+ b dG9rPz5- c cGFzczE= d cGFzczE",
       "a *** b *** c ***= d ***"},
  };
  // All rows share one EXPECT, so the row's name is printed to tell which spelling failed.
  for (const Case& c : cases) {
    EXPECT_EQ(secretsOf(c.secrets).mask(c.text), c.want) << c.name;
  }
}

TEST(SecretValues, OnlyVariablesMarkedSecret) {
  // Both entries have the type "text" and are unrevealed, so besides key and value only IsSecret
  // sets them apart.
  api::List<api::EnvironmentVariable> vars = std::vector<api::EnvironmentVariable>{
      {.Key = "a", .Value = "plain-value", .Type = "text", .IsSecret = false, .IsRevealed = false},
      {.Key = "b", .Value = "hidden-value", .Type = "text", .IsSecret = true, .IsRevealed = false},
  };
  EXPECT_EQ(SecretValues::fromVariables(vars).mask("plain-value hidden-value"), "plain-value ***");
  // An unset list is accepted and gives an empty set of secrets, not an error.
  EXPECT_TRUE(SecretValues::fromVariables(std::nullopt).empty());
}

// The reference: every occurrence of every spelling marks its bytes; runs of overlapping
// occurrences become one mask.
std::string maskNaively(const std::vector<std::string>& values, std::string_view text) {
  // Byte ranges, with the end one past the last byte of the occurrence.
  std::vector<std::pair<size_t, size_t>> spans;
  for (const std::string& v : values) {
    for (const std::string& s : SecretValues::spellings(v)) {
      // The search goes on one byte after the last start, not after its end, so that occurrences
      // overlapping themselves are found: "aaaa" stands in "aaaaa" at 0 and at 1.
      for (size_t at = text.find(s); at != std::string_view::npos; at = text.find(s, at + 1))
        spans.emplace_back(at, at + s.size());
    }
  }
  // The merge below looks at one span at a time and needs them ordered by start; spans with the
  // same start come shortest first.
  std::ranges::sort(spans);
  std::string out;
  size_t pos = 0;
  size_t maskEnd = 0;
  for (auto [start, end] : spans) {
    // The comparison is strict. Spans [0,6) and [6,12) only touch, so the second starts a mask of
    // its own; [0,4) and [1,7) share bytes and become [0,7).
    if (start < maskEnd) {
      // A span may lie wholly inside the current mask, and then the mask must not shrink: [2,5)
      // after [0,8) still ends at 8.
      maskEnd = std::max(maskEnd, end);
      continue;
    }
    // Steps over the bytes hidden by the previous mask. On the first span maskEnd is 0 and the
    // copy starts at the beginning of the text.
    pos = std::max(pos, maskEnd);
    out.append(text.substr(pos, start - pos)).append("***");
    maskEnd = end;
  }
  // The last mask has not been stepped over yet; without this its secret bytes would be copied out
  // behind it. With no spans pos stays 0 and the whole text is returned.
  pos = std::max(pos, maskEnd);
  out.append(text.substr(pos));
  return out;
}

// Writes the text to a stream cut at the given offsets and returns what reached the sink. The cuts
// must be ascending and within the text, because cut - pos is unsigned and would wrap; two equal
// cuts write an empty piece.
std::string maskInPieces(const SecretValues& secrets, std::string_view text,
                         const std::vector<size_t>& cuts) {
  std::string out;
  SecretMaskingStream stream(secrets, [&out](std::string_view s) { out.append(s); });
  size_t pos = 0;
  for (size_t cut : cuts) {
    stream.write(text.substr(pos, cut - pos));
    pos = cut;
  }
  stream.write(text.substr(pos));
  // Has to come before out is returned: an end of text that could still begin an occurrence can
  // only be settled once no more input follows.
  stream.finish();
  return out;
}

// Texts over a small alphabet full of overlapping occurrences, cut into random pieces (down to
// single bytes and empty pieces), with few distinct leading bytes (the block filter) and many
// (the byte loop).
TEST(SecretMaskingStream, AnyCuttingGivesTheWholeTextResult) {
  // A fixed seed, so a failing text comes up again on the next run with the same standard library.
  std::mt19937 rng(7);
  // The first set begins with only 'a' or 'b'. The third begins with ten different letters; its
  // values from "wxyz" to "nopq" cannot occur as written in texts over a to d and line feed, and
  // serve only to add leading bytes.
  const std::vector<std::vector<std::string>> secretSets = {
      {"abab", "babba", "aaaa"},
      {"ab\nba", "abcabcabca"},
      {"abab", "abcd", "bcda", "cdab", "dabc", "aabb", "bbcc", "ccdd", "ddaa", "acac", "bdbd",
       "cacb", "dcba", "badc", "adcb", "wxyz", "xyzw", "yzwx", "zwxy", "mnop", "nopq"},
  };
  for (const auto& values : secretSets) {
    SecretValues secrets(values);
    for (int round = 0; round < 300; ++round) {
      std::string text(std::uniform_int_distribution<size_t>(0, 120)(rng), ' ');
      // Index 0 to 4 picks a letter or the line feed, never the literal's closing NUL. The line
      // feed is needed for "ab\nba" to turn up.
      for (char& c : text)
        c = "abcd\n"[std::uniform_int_distribution<int>(0, 4)(rng)];
      std::vector<size_t> cuts;
      size_t pieces = std::uniform_int_distribution<size_t>(0, 12)(rng);
      for (size_t i = 0; i < pieces; ++i)
        cuts.push_back(std::uniform_int_distribution<size_t>(0, text.size())(rng));
      // maskInPieces needs ascending cuts.
      std::ranges::sort(cuts);
      std::string want = maskNaively(values, text);
      // The whole-text result is checked against the reference first, so a failure on the next
      // line points at the stream and not at the matching.
      ASSERT_EQ(secrets.mask(text), want) << text;
      ASSERT_EQ(maskInPieces(secrets, text, cuts), want) << text;
    }
  }
}

TEST(SecretMaskingStream, OccurrenceAcrossPiecesOfBlockSize) {
  // Long enough for the sixteen-byte blocks; the secret straddles every cut.
  SecretValues secrets(std::vector<std::string>{"0123456789secret"});
  std::string text;
  // i % 37 puts 0 to 36 dots before each secret, so the sixteen-byte secret starts at changing
  // offsets within a block. With 0 dots, as at i = 37, two secrets touch.
  for (int i = 0; i < 100; ++i)
    text += std::string(static_cast<size_t>(i % 37), '.') + "0123456789secret";
  std::string want = secrets.mask(text);
  // The expected text comes from mask() itself, so make sure it did mask; otherwise two results
  // left unmasked would compare equal.
  ASSERT_EQ(want.find("secret"), std::string::npos);
  for (size_t step : {size_t{1}, size_t{5}, size_t{16}, size_t{17}, size_t{64}, size_t{1000}}) {
    std::vector<size_t> cuts;
    for (size_t at = step; at < text.size(); at += step)
      cuts.push_back(at);
    EXPECT_EQ(maskInPieces(secrets, text, cuts), want) << step;
  }
}

// Servers and proxies write percent escapes in lower case too, or mix the cases; only the hex
// digits of an escape may differ in case, nothing else of the value.
TEST(SecretValues, PercentEscapesMatchInEitherCase) {
  struct Case {
    const char* name;
    std::string secret;
    std::string text;
    std::string want;
  } cases[] = {
      {"lower case", "/items/secret value", "/x%2fitems%2fsecret%20value?q", "/x***?q"},
      {"mixed case", "/items/secret value", "/x%2Fitems%2fsecret%20value?q", "/x***?q"},
      {"query spelling in lower case", "/items/secret value", "q=%2fitems%2fsecret+value&",
       "q=***&"},
      {"escape as the first bytes", "\xc3\xa9t\xc3\xa9-value", "?v=%c3%a9t%C3%a9-value", "?v=***"},
      {"a value holding an escape matches its other case", "a%2fb-value", "a%2Fb-value", "***"},
      {"letters outside escapes keep their case", "/items/secret value",
       "%2FITEMS%2Fsecret%20value", "%2FITEMS%2Fsecret%20value"},
      {"no escape without two hex digits", "/items/secret value", "%2gitems%2fsecret%20value",
       "%2gitems%2fsecret%20value"},
  };
  for (const Case& c : cases) {
    SecretValues secrets = secretsOf({c.secret});
    // In the last two rows the wanted text is the input, so a match that is too loose fails here
    // just as a missed one does.
    EXPECT_EQ(secrets.mask(c.text), c.want) << c.name;
    // Far into a longer text the block filter looks for the beginnings.
    std::string padding(70, '.');
    EXPECT_EQ(secrets.mask(padding + c.text + padding), padding + c.want + padding) << c.name;
    std::vector<size_t> cuts;
    // Cuts at 3, 10, 17 and so on, kept below the length of padding, text and padding together.
    for (size_t at = 3; at < padding.size() * 2 + c.text.size(); at += 7)
      cuts.push_back(at);
    EXPECT_EQ(maskInPieces(secrets, padding + c.text + padding, cuts), padding + c.want + padding)
        << c.name;
  }
}

// Two rules work together: the value of a parameter with a sensitive name is hidden whatever it
// is, and known secret values are hidden wherever they stand, even in text that is no URL. Names
// are compared decoded but printed as written, so pass%77ord counts as password. Order and
// separators stay, and a name without '=' has nothing to hide.
TEST(MaskURLForError, SensitiveParametersPasswordsAndSecretValues) {
  SecretValues secrets(std::vector<std::string>{"s3cr3t-value"});
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://h/p?b=2&api_key=k-123&a=1", "https://h/p?b=2&api_key=***&a=1"},
      {"https://h/p?Access_Token=x;user=ann&pass%77ord=y#frag",
       "https://h/p?Access_Token=***;user=ann&pass%77ord=***#frag"},
      {"https://h/p?token&cookie=c", "https://h/p?token&cookie=c"},
      {"https://ann:hunter22@h:8080/p?q=1", "https://ann:***@h:8080/p?q=1"},
      {"https://ann@h/p", "https://ann@h/p"},
      {"https://h/users/s3cr3t-value/items?x=s3cr3t-value", "https://h/users/***/items?x=***"},
      {"not a url s3cr3t-value", "not a url ***"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maskURLForError(c.url, secrets), c.want) << c.url;
  }
  // The rule by name works without any known secret value.
  EXPECT_EQ(maskURLForError("https://h/?token=1", SecretValues()), "https://h/?token=***");
}

TEST(MaskURLForError, FragmentParametersAsWritten) {
  // The name "note" is not sensitive; its row is masked only because this value stands in the
  // fragment.
  SecretValues secrets(std::vector<std::string>{"s3cr3t-value"});
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://h/cb#access_token=tok123456&state=1", "https://h/cb#access_token=***&state=1"},
      {"https://h/doc#section-2", "https://h/doc#section-2"},
      {"https://h/doc#b=2&a=%7e", "https://h/doc#b=2&a=%7e"},
      {"https://h/p?b=1&token=q#/r?ID_Token=f;x=1",
       "https://h/p?b=1&token=***#/r?ID_Token=***;x=1"},
      // A '?' after the '#' is part of the fragment, not a query.
      {"https://h/p#x?pass=1&y", "https://h/p#x?pass=***&y"},
      {"https://ann:pw12@h/#token=t", "https://ann:***@h/#token=***"},
      {"https://h/#note=s3cr3t-value", "https://h/#note=***"},
      {"https://h/p#", "https://h/p#"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maskURLForError(c.url, secrets), c.want) << c.url;
  }
}

}  // namespace
}  // namespace kelvast::report
