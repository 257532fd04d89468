/*
 * Tables of argument lists and expected results pin down how the command-line helpers pick
 * options, a trailing comma list, a first positional and headers out of raw text. The argument
 * parsers pair alike: an option without an equals sign takes the next argument as its value unless
 * that one starts with a dash. The last test carries on from parsed flags to the functions that
 * read them. A mismatch prints the row's label and the loop goes on, so one run shows every
 * failing row.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvast::cli {
namespace {

using Args = std::vector<std::string>;

struct FlagsCase {
  const char* what;
  Args args;
  // Compared as a whole, so an entry that should not be there fails the row just like a missing
  // one.
  Flags want;
};

// The dash rows follow from the pairing rule. In "--value -5 x" the -5 starts with a dash, so
// --value is stored as "true" and -5 becomes an option named 5 that takes x. A negative number has
// to be written as --value=-5.
TEST(ParseFlags, Cases) {
  const FlagsCase cases[] = {
      {"two dashes", {"--name", "Shop"}, {{"name", "Shop"}}},
      {"one dash", {"-name", "Shop"}, {{"name", "Shop"}}},
      {"three dashes", {"---name", "Shop"}, {{"name", "Shop"}}},
      {"equals", {"--name=Shop"}, {{"name", "Shop"}}},
      {"split at first equals", {"--body=a=1&b=2"}, {{"body", "a=1&b=2"}}},
      {"equals with empty value", {"--name="}, {{"name", ""}}},
      {"equals does not consume next", {"--name=a", "b"}, {{"name", "a"}}},
      {"last option without value", {"--name"}, {{"name", "true"}}},
      {"dash value is an option", {"--value", "-5"}, {{"value", "true"}, {"5", "true"}}},
      {"dash value takes next", {"--value", "-5", "x"}, {{"value", "true"}, {"5", "x"}}},
      {"value written with equals", {"--value=-5"}, {{"value", "-5"}}},
      {"empty next argument consumed", {"--body", "", "tail"}, {{"body", ""}}},
      {"flag with a word value", {"--trace", "false"}, {{"trace", "false"}}},
      {"last occurrence wins", {"--header", "A:1", "--header", "B:2"}, {{"header", "B:2"}}},
      {"dash-only skipped without value", {"--", "users", "-", "--x"}, {{"x", "true"}}},
      {"dash-only before option", {"--", "--name", "n"}, {{"name", "n"}}},
      {"name case kept", {"--Name", "x"}, {{"Name", "x"}}},
      {"name not trimmed", {"-- a ", "v"}, {{" a ", "v"}}},
      {"value kept verbatim", {"--name", "  Shop "}, {{"name", "  Shop "}}},
      {"positionals skipped", {"list", "--name", "a", "b", "c"}, {{"name", "a"}}},
      {"empty name before equals", {"--=v"}, {{"", "v"}}},
      {"empty input", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseFlags(c.args), c.want) << c.what;
  }
}

struct ListCase {
  const char* what;
  Args args;
  std::vector<std::string> want;
};

// Parsing stops at the first positional. In "--name Core X, Y" the word Core belongs to --name,
// "X," splits into X and an empty piece that is dropped, and Y is not looked at. An empty first
// positional therefore gives an empty list even when a filled one follows.
TEST(ParseTrailingList, Cases) {
  const ListCase cases[] = {
      {"plain list", {"a@x,b@x"}, {"a@x", "b@x"}},
      {"after option and value", {"--name", "Core", "a@x, b@x"}, {"a@x", "b@x"}},
      {"pieces trimmed, empties dropped", {" a@x ,, ,\tb@x,"}, {"a@x", "b@x"}},
      {"unicode white space trimmed", {"\u00a0a@x\u3000,\u2003b@x"}, {"a@x", "b@x"}},
      {"only the first positional split", {"--name", "Core", "X,", "Y"}, {"X"}},
      {"option with equals stands alone", {"--name=Core", "a@x"}, {"a@x"}},
      {"option value skipped even if empty", {"--name", "", "a@x"}, {"a@x"}},
      {"empty positional gives empty list", {"", "a@x"}, {}},
      {"option followed by option", {"--x", "--y", "v", "a@x"}, {"a@x"}},
      {"dash-only takes a value", {"--", "a@x", "b@x"}, {"b@x"}},
      {"single dash takes a value", {"-", "a@x"}, {}},
      {"no positional", {"--name", "Core"}, {}},
      {"nothing", {}, {}},
      {"only commas", {",,,"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTrailingList(c.args), c.want) << c.what;
  }
}

struct FirstArgCase {
  const char* what;
  Args args;
  std::string want;
};

// An empty result has two causes, no positional at all or a positional that is itself empty, and
// the caller cannot tell them apart.
TEST(FirstArg, Cases) {
  const FirstArgCase cases[] = {
      {"leading positional", {"users", "--workspace", "Dev"}, "users"},
      {"after option value", {"--workspace", "Dev", "users"}, "users"},
      {"returned untrimmed", {" us ers ,x"}, " us ers ,x"},
      {"after equals option", {"--workspace=Dev", "users"}, "users"},
      {"dash-only swallows next", {"--", "users"}, ""},
      {"dash-only swallows only one", {"--", "users", "more"}, "more"},
      {"empty option value skipped", {"--x", "", "q"}, "q"},
      {"empty positional", {"", "q"}, ""},
      {"none", {"--a", "--b"}, ""},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstArg(c.args), c.want) << c.what;
  }
}

struct HeadersCase {
  const char* what;
  std::string input;
  // Unset and set but empty differ here: blank input gives no list, while text without one usable
  // header gives an empty list.
  api::List<api::Header> want;
};

// The text is cut at commas first and each piece at its first colon, so a header value cannot hold
// a comma: "Accept: text/html, application/json" keeps text/html and loses the rest.
TEST(ParseHeaders, Cases) {
  using H = std::vector<api::Header>;
  const HeadersCase cases[] = {
      {"empty", "", std::nullopt},
      {"blank", " \t\n", std::nullopt},
      {"unicode blank", "\u00a0\u2028", std::nullopt},
      {"one", "Accept: text/html", H{{"Accept", "text/html"}}},
      {"two trimmed", " A: 1 , B:2", H{{"A", "1"}, {"B", "2"}}},
      {"piece without colon dropped", "Accept: text/html, application/json",
       H{{"Accept", "text/html"}}},
      {"split at first colon", "Authorization: Bearer a:b", H{{"Authorization", "Bearer a:b"}}},
      {"garbage gives set empty list", "garbage", H{}},
      {"empty key gives set empty list", ":v", H{}},
      {"blank key dropped", "  : v, K: w", H{{"K", "w"}}},
      {"empty value kept", "X-Empty:", H{{"X-Empty", ""}}},
      {"duplicates kept in order", "A: 1, A: 2", H{{"A", "1"}, {"A", "2"}}},
      {"empty pieces dropped", ",A:1,,", H{{"A", "1"}}},
      {"unicode white space trimmed", "\u00a0K\u2003:\u3000v\u00a0", H{{"K", "v"}}},
      {"inner spaces kept", "X Y: a  b", H{{"X Y", "a  b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseHeaders(c.input), c.want) << c.what;
  }
}

TEST(FlagReaders, AbsentEmptyAndTrimmed) {
  // --trace takes the word false, --off= stores an empty string, and --blank takes the single
  // space because a space is not a dash.
  const Flags flags =
      parseFlags(Args{"--name", "\u00a0 Shop \t", "--trace", "false", "--off=", "--blank", " "});
  EXPECT_EQ(flagValue(flags, "name"), "\u00a0 Shop \t");
  EXPECT_EQ(trimmedFlag(flags, "name"), "Shop");
  EXPECT_EQ(flagValue(flags, "missing"), "");
  EXPECT_EQ(trimmedFlag(flags, "missing"), "");
  EXPECT_EQ(trimmedFlag(flags, "blank"), "");

  // The word false is a value like others, so this flag counts as on. An empty value, as in
  // --off=, or a missing option reads as off.
  EXPECT_TRUE(flagPresent(flags, "trace"));
  EXPECT_FALSE(flagPresent(flags, "off"));
  EXPECT_FALSE(flagPresent(flags, "missing"));
  // Presence looks at the raw value: a blank value still switches a flag on.
  EXPECT_TRUE(flagPresent(flags, "blank"));
}

}  // namespace
}  // namespace kelvast::cli
