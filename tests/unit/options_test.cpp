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
// The options cover the kinds the cases turn on. With no kind given, --name and --new-name take a
// value and the last one wins; a Flag also takes the next word, a Switch leaves it alone, and a
// Repeatable keeps every value.
constexpr Option kDeclared[] = {
    {.name = "--name", .value = "<name>"},
    {.name = "--trace", .kind = Kind::Flag},
    {.name = "--quiet", .kind = Kind::Switch},
    {.name = "--tag", .value = "<tag>", .kind = Kind::Repeatable},
    {.name = "--new-name", .value = "<new>", .aliases = kNewNameAliases},
};

// Each row checks all the readings of one scan, so a word taken by the wrong option shows up
// twice: in that option's value and in the operand. In the first row --trace takes "Users" and the
// operand is empty; in the third --quiet leaves "Users" and it becomes the operand.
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
    // An absent option reads "" and one with nothing to take reads "true", so "" alone does not
    // tell whether the option was typed.
    EXPECT_EQ(o.value("--name"), c.name);
    // Presence depends on the value, not only on the word: "--trace=" was typed and still counts
    // as off.
    EXPECT_EQ(o.present("--trace"), c.trace);
    EXPECT_EQ(o.present("--quiet"), c.quiet);
    EXPECT_EQ(o.values("--tag"), c.tags);
    EXPECT_EQ(o.operand(), c.operand);
    // Only names asked for are recorded. The names read above are all declared, so the list stays
    // empty even in the row where "--other" was typed.
    EXPECT_TRUE(o.undeclaredReads().empty());
  }
}

// The expected values come from parseFlags and firstArg, which are given no declarations and so
// cannot know that a switch leaves the next word. That is why no row here may use --quiet.
TEST(ScanOptions, WithoutSwitchesItReadsAsParseFlagsAndFirstArg) {
  const Args cases[] = {
      {"--name", "Shop", "q"}, {"-name", "Shop"},       {"--name=a=b", "q"}, {"--value", "-5", "x"},
      {"--", "users", "more"}, {"--x", "", "q"},        {"", "q"},           {"--name"},
      {"--trace", "false"},    {"list", "--name", "a"},
  };
  for (const Args& args : cases) {
    Options o = scanOptions(args, kDeclared);
    Flags flags = parseFlags(args);
    // value wants the name with its dashes, flagValue without them. A failure prints only the
    // number of words in the row.
    EXPECT_EQ(o.value("--name"), flagValue(flags, "name")) << args.size();
    EXPECT_EQ(o.present("--trace"), flagPresent(flags, "trace"));
    EXPECT_EQ(o.operand(), firstArg(args));
  }
}

// The option itself outranks its alias wherever they stand: "Old" comes last in the third row and
// "New" is still read. In the second row the option holds only a space, which counts as blank, so
// the alias is used.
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
  // One read of the alias under its own spelling leaves one entry, although the word was typed and
  // is accepted as --new-name.
  EXPECT_EQ(o.undeclaredReads(), std::vector<std::string>{"--newname"});
}

TEST(ScanOptions, ReadingAnUndeclaredNameIsRecordedAndGivesNothing) {
  // --path is typed with a value but not declared, so the reads below must give nothing rather
  // than "p".
  Options o = scanOptions(Args{"--path", "p", "--name", "n"}, kDeclared);
  EXPECT_EQ(o.trimmed("--path"), "");
  EXPECT_FALSE(o.present("--path"));
  EXPECT_EQ(o.value("--name"), "n");
  // Declared without dashes is another name.
  EXPECT_EQ(o.value("name"), "");
  // The record has one entry per read, in call order and without merging repeats: trimmed and
  // present each add "--path". The read of "--name" adds nothing because it is declared.
  EXPECT_EQ(o.undeclaredReads(), (std::vector<std::string>{"--path", "--path", "name"}));
}

// Each row compares the whole list of messages, so their order and wording both count. A
// suggestion needs a single nearest name that is close enough: --nme lacks one letter of --name,
// while --tracing is three edits from --trace (e to i, then n and g added) and gets none.
TEST(ScanOptions, EveryUndeclaredOptionIsListedInTheOrderTyped) {
  constexpr Option kWorkspace[] = {{.name = "--workspace", .value = "<name>"}};
  // The names differ only in their last letter, so --enx is one replacement and --en one insertion
  // away from both, and neither can be preferred.
  constexpr Option kNearTwo[] = {{.name = "--env", .value = "<env>"},
                                 {.name = "--eng", .value = "<eng>"}};
  // The shared middle of the hint. The first such row reads in full: unknown option -5 ignored
  // (--name took "true"; write --name=-5 for a value that begins with "-"). It is a std::string
  // because two literals cannot be joined with +.
  const std::string took = " took \"true\"; write ";
  struct Case {
    const char* what;
    Args args;
    std::vector<std::string> unknown;
    // Stands last so that rows can leave it out and get kDeclared; the row with nothing declared
    // passes an empty span instead.
    std::span<const Option> declared = kDeclared;
  } cases[] = {
      {"declared names, aliases and one-dash spellings are known",
       {"--name", "n", "-trace", "--newname=x", "--tag", "a", "--quiet"},
       {}},
      {"help is never unknown", {"-h", "--help", "--help=x"}, {}},
      {"a swap, shown as typed up to the =",
       {"--nmae=x", "--traec"},
       {"unknown option --nmae ignored (did you mean --name?)",
        "unknown option --traec ignored (did you mean --trace?)"}},
      {"an alias's spelling suggests the option",
       {"--newnam", "x"},
       {"unknown option --newnam ignored (did you mean --new-name?)"}},
      {"one dash kept as typed",
       {"-qiet"},
       {"unknown option -qiet ignored (did you mean --quiet?)"}},
      {"three edits away: no suggestion",
       {"--zzzz", "--nme", "--tracing"},
       {"unknown option --zzzz ignored", "unknown option --nme ignored (did you mean --name?)",
        "unknown option --tracing ignored"}},
      {"two equally near: no suggestion",
       {"--enx", "--en"},
       {"unknown option --enx ignored", "unknown option --en ignored"},
       kNearTwo},
      {"a value option that read true because of the next word",
       {"--name", "-5", "--tag", "--x=1", "--new-name", "-y", "z"},
       {"unknown option -5 ignored (--name" + took +
            "--name=-5 for a value that begins with \"-\")",
        "unknown option --x ignored (--tag" + took +
            "--tag=--x=1 for a value that begins with \"-\")",
        "unknown option -y ignored (--new-name" + took +
            "--new-name=-y for a value that begins with \"-\")"}},
      {"a flag or switch before an unknown option took nothing from it",
       {"--trace", "-5", "--quiet", "-6"},
       {"unknown option -5 ignored", "unknown option -6 ignored"}},
      {"a value given with = or from its word took nothing",
       {"--name=", "-5", "--name", "true", "-6"},
       {"unknown option -5 ignored", "unknown option -6 ignored"}},
      {"the value of an unknown option is not an option",
       {"--evn", "prod", "--name", "n"},
       {"unknown option --evn ignored"}},
      {"dashes alone are nothing", {"-", "--", "--name", "--"}, {}},
      {"nothing declared", {"--name"}, {"unknown option --name ignored"}, {}},
      {"an option another scan reads is known",
       {"--workspace", "W", "--wrokspace"},
       {"unknown option --wrokspace ignored (did you mean --workspace?)"},
       kDeclared},
  };
  for (const Case& c : cases) {
    // The row is picked by the start of its description, so rewording that text would leave the
    // span empty and --workspace would be reported as unknown.
    std::span<const Option> also = std::string_view(c.what).starts_with("an option another")
                                       ? std::span<const Option>(kWorkspace)
                                       : std::span<const Option>{};
    EXPECT_EQ(scanOptions(c.args, c.declared, also).unknown(), c.unknown) << c.what;
  }
}

TEST(SplitList, TrimsPiecesAndDropsEmptyOnes) {
  // Splitting at the commas gives five pieces: " a@x ", "", " ", a tab with b@x, and "". Trimming
  // comes before the empty check, so the piece holding only a space is dropped too.
  EXPECT_EQ(splitList(" a@x ,, ,\tb@x,"), (std::vector<std::string>{"a@x", "b@x"}));
  // Empty text gives an empty list, not a list with one empty string.
  EXPECT_EQ(splitList(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvast::cli
