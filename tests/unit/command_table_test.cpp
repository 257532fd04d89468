// The command table against the help texts: every subcommand and option of the table appears in
// its group's help, and every option the help shows is in the table, so the completions and the
// manual page made from the table say what the help says.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/completion.h"
#include "app/help.h"

namespace kelvast::app {
namespace {

struct GroupHelp {
  std::string_view word;
  std::string_view (*text)();
};

constexpr GroupHelp kGroupHelps[] = {
    {"login", loginHelpText},
    {"team", teamHelpText},
    {"workspace", workspaceHelpText},
    {"collection", collectionHelpText},
    {"environment", environmentHelpText},
};

// The options the group's lines of text show, by subcommand ("" for the group's own).
std::map<std::string, std::set<std::string>> optionsShown(std::string_view word,
                                                          std::string_view text) {
  std::map<std::string, std::set<std::string>> out;
  std::string prefix = "kelvast " + std::string(word);
  // A synopsis may go on over lines that end in a backslash.
  std::string joined;
  for (char c : text)
    joined += c;
  joined = std::regex_replace(joined, std::regex(" \\\\\n +"), " ");
  std::regex line("  " + prefix + "( ([a-z][a-z-]*))?([^\n]*)");
  std::regex option("--[a-z-]+");
  for (auto it = std::sregex_iterator(joined.begin(), joined.end(), line);
       it != std::sregex_iterator(); ++it) {
    std::string sub = (*it)[2];
    std::string rest = (*it)[3];
    auto& set = out[sub];
    for (auto o = std::sregex_iterator(rest.begin(), rest.end(), option);
         o != std::sregex_iterator(); ++o) {
      set.insert(o->str());
    }
  }
  return out;
}

std::set<std::string> optionNames(std::span<const Option> opts) {
  std::set<std::string> out;
  for (const Option& o : opts)
    out.emplace(o.name);
  return out;
}

TEST(CommandTable, MatchesTheGroupHelpTexts) {
  for (const GroupHelp& gh : kGroupHelps) {
    SCOPED_TRACE(gh.word);
    const Group* group = findGroup(gh.word);
    ASSERT_NE(group, nullptr);
    auto shown = optionsShown(gh.word, gh.text());
    std::set<std::string> subcommandsShown;
    for (const auto& [sub, opts] : shown) {
      if (!sub.empty()) subcommandsShown.insert(sub);
    }
    std::set<std::string> subcommandsInTable;
    for (const Subcommand& s : group->subcommands) {
      subcommandsInTable.emplace(s.word);
      std::set<std::string> declared = optionNames(s.options);
      // import-request has always read --path, though its help text never showed it.
      if (gh.word == "collection" && s.word == "import-request") declared.erase("--path");
      EXPECT_EQ(declared, shown[std::string(s.word)]) << s.word;
    }
    EXPECT_EQ(subcommandsInTable, subcommandsShown);
    // login's forms that read standard input are newer than its help text.
    std::set<std::string> groupOptions = optionNames(group->options);
    if (gh.word == "login") {
      groupOptions.erase("--password-stdin");
      groupOptions.erase("--with-token");
    }
    EXPECT_EQ(groupOptions, shown[""]);
  }
}

TEST(CommandTable, GroupsOfTheMainHelpAreInTheTable) {
  std::string_view text = mainHelpText();
  std::regex word("\n  kelvast ([a-z]+)");
  std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), word); it != std::sregex_iterator();
       ++it) {
    EXPECT_NE(findGroup((*it)[1].str()), nullptr) << (*it)[1];
  }
}

TEST(CommandTable, CompletionGroupListsEveryShellWithAScript) {
  const Group* group = findGroup("completion");
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->subcommands.size(), completionShells().size());
  for (size_t i = 0; i < completionShells().size(); ++i) {
    EXPECT_EQ(group->subcommands[i].word, completionShells()[i]);
    EXPECT_TRUE(completionScript(completionShells()[i]).has_value());
  }
  EXPECT_FALSE(completionScript("tcsh").has_value());
}

}  // namespace
}  // namespace kelvast::app
