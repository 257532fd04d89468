// Options scanned against a declaration: the kinds, the older spellings, and the record of names
// a handler asked for without declaring them.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvast::cli {
namespace {

using Args = std::vector<std::string>;

constexpr std::string_view kNewNameAliases[] = {"--newname"};
constexpr Option kDeclared[] = {
    {.name = "--name", .value = "<name>"},
    {.name = "--trace", .kind = Kind::Flag},
    {.name = "--quiet", .kind = Kind::Switch},
    {.name = "--tag", .value = "<tag>", .kind = Kind::Repeatable},
    {.name = "--new-name", .value = "<new>", .aliases = kNewNameAliases},
};

TEST(ScanOptions, KindsDecideWhatTheNextWordIs) {
  struct Case {
    const char* what;
    Args args;
    std::string name;  // value("--name")
    bool trace;
    bool quiet;
    std::vector<std::string> tags;
    std::string operand;
  } cases[] = {
      {"a flag takes the next word like a value", {"--trace", "Users"}, "", true, false, {}, ""},
      {"a flag given empty is off", {"--trace=", "Users"}, "", false, false, {}, "Users"},
      {"a switch leaves the next word", {"--quiet", "Users"}, "", false, true, {}, "Users"},
      {"a switch before an option", {"--quiet", "--name", "n"}, "n", false, true, {}, ""},
      {"a switch given empty is off", {"--quiet=", "x"}, "", false, false, {}, "x"},
      {"a switch in one dash", {"-quiet", "x"}, "", false, true, {}, "x"},
      {"every occurrence of a repeatable option, in order",
       {"--tag", "b", "--name", "n", "--tag=a", "-tag", "c"},
       "n",
       false,
       false,
       {"b", "a", "c"},
       ""},
      {"a repeatable option keeps empty values",
       {"--tag=", "--tag", ""},
       "",
       false,
       false,
       {"", ""},
       ""},
      {"the last value wins", {"--name", "a", "--name=b"}, "b", false, false, {}, ""},
      {"an option with nothing after it reads true", {"--name"}, "true", false, false, {}, ""},
      {"a value beginning with a dash needs =",
       {"--name", "-x", "op"},
       "true",
       false,
       false,
       {},
       ""},
      {"undeclared options are scanned and skipped",
       {"--other", "v", "op"},
       "",
       false,
       false,
       {},
       "op"},
      {"a dash-only word takes a value for the operand",
       {"--", "a", "b"},
       "",
       false,
       false,
       {},
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o = scanOptions(c.args, kDeclared);
    EXPECT_EQ(o.value("--name"), c.name);
    EXPECT_EQ(o.present("--trace"), c.trace);
    EXPECT_EQ(o.present("--quiet"), c.quiet);
    EXPECT_EQ(o.values("--tag"), c.tags);
    EXPECT_EQ(o.operand(), c.operand);
    EXPECT_TRUE(o.undeclaredReads().empty());
  }
}

TEST(ScanOptions, WithoutSwitchesItReadsAsParseFlagsAndFirstArg) {
  const Args cases[] = {
      {"--name", "Shop", "q"}, {"-name", "Shop"},       {"--name=a=b", "q"}, {"--value", "-5", "x"},
      {"--", "users", "more"}, {"--x", "", "q"},        {"", "q"},           {"--name"},
      {"--trace", "false"},    {"list", "--name", "a"},
  };
  for (const Args& args : cases) {
    Options o = scanOptions(args, kDeclared);
    Flags flags = parseFlags(args);
    EXPECT_EQ(o.value("--name"), flagValue(flags, "name")) << args.size();
    EXPECT_EQ(o.present("--trace"), flagPresent(flags, "trace"));
    EXPECT_EQ(o.operand(), firstArg(args));
  }
}

TEST(ScanOptions, AnOlderSpellingIsReadWhenTheOptionIsAbsentOrBlank) {
  struct Case {
    Args args;
    std::string want;
  } cases[] = {
      {{"--newname", " Shop "}, "Shop"},
      {{"--new-name", " ", "--newname", "Old"}, "Old"},
      {{"--new-name", "New", "--newname", "Old"}, "New"},
      {{"--newname=", "--new-name="}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanOptions(c.args, kDeclared).trimmed("--new-name"), c.want);
  }
  // The older spelling is not a name of its own.
  Options o = scanOptions(Args{"--newname", "x"}, kDeclared);
  EXPECT_EQ(o.value("--newname"), "");
  EXPECT_EQ(o.undeclaredReads(), std::vector<std::string>{"--newname"});
}

TEST(ScanOptions, ReadingAnUndeclaredNameIsRecordedAndGivesNothing) {
  Options o = scanOptions(Args{"--path", "p", "--name", "n"}, kDeclared);
  EXPECT_EQ(o.trimmed("--path"), "");
  EXPECT_FALSE(o.present("--path"));
  EXPECT_EQ(o.value("--name"), "n");
  // Declared without dashes is another name.
  EXPECT_EQ(o.value("name"), "");
  EXPECT_EQ(o.undeclaredReads(), (std::vector<std::string>{"--path", "--path", "name"}));
}

TEST(SplitList, TrimsPiecesAndDropsEmptyOnes) {
  EXPECT_EQ(splitList(" a@x ,, ,\tb@x,"), (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(splitList(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvast::cli
