// The command table against the help texts: every subcommand and option of the table appears in
// its group's help, and every option the help shows is in the table, so the completions and the
// manual page made from the table say what the help says.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/completion.h"
#include "app/help.h"
#include "in_process.h"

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
      // The lists' --json is newer than the help texts, which keep their bytes; the man page
      // documents it.
      declared.erase("--json");
      // run-request's checks, limits, outside variables and output forms are newer than its
      // help text, which stays as it was; the man page and README document them.
      if (gh.word == "collection" && s.word == "run-request") {
        for (const char* newer :
             {"--fail", "--expect-status", "--assert", "--assert-file", "--timeout",
              "--connect-timeout", "--var", "--var-file", "--secret-file", "--print-curl",
              "--report-junit", "--report-html", "--har"})
          EXPECT_EQ(declared.erase(newer), 1u) << newer;
      }
      // collection run is newer than the group's help text, which keeps its bytes; the man page
      // and README document it.
      if (gh.word == "collection" && s.word == "run") {
        subcommandsInTable.erase("run");
        continue;
      }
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

TEST(CommandTable, KindsAgreeWithTheValuesShown) {
  auto check = [](std::span<const Option> opts) {
    for (const Option& o : opts) {
      // An option shown without a value is a flag (or, for new options, a switch).
      EXPECT_EQ(o.value.empty(), o.kind == Kind::Flag || o.kind == Kind::Switch) << o.name;
    }
  };
  for (const Group& g : commandTable()) {
    check(g.options);
    for (const Subcommand& s : g.subcommands) {
      check(s.options);
      if (g.dispatch == Dispatch::Subcommand) {
        EXPECT_NE(s.handler, nullptr) << s.word;
      }
    }
    if (g.dispatch == Dispatch::Whole || !g.options.empty()) {
      EXPECT_NE(g.handler, nullptr) << g.word;
    }
  }
}

TEST(CommandTable, HeadersGoInOneOption) {
  const Group* collection = findGroup("collection");
  ASSERT_NE(collection, nullptr);
  for (std::string_view word : {"add-request", "run-request"}) {
    const Subcommand* sub = findSubcommand(*collection, word);
    ASSERT_NE(sub, nullptr);
    auto header = std::ranges::find(sub->options, std::string_view("--header"), &Option::name);
    ASSERT_NE(header, sub->options.end()) << word;
    // The last --header wins, so the manual page must not invite giving several.
    EXPECT_EQ(header->kind, Kind::Value) << word;
    EXPECT_NE(header->help.find(R"(separated by commas ("A: 1, B: 2"))"), std::string_view::npos);
  }
}

TEST(CommandTable, OlderSpellingsOfSubcommandsPickTheirHandler) {
  const Group* environment = findGroup("environment");
  ASSERT_NE(environment, nullptr);
  EXPECT_EQ(findSubcommand(*environment, "listKey"), findSubcommand(*environment, "list-key"));
  EXPECT_EQ(findSubcommand(*environment, "getValue"), findSubcommand(*environment, "get-value"));
  EXPECT_EQ(findSubcommand(*environment, "listkey"), nullptr);
}

// Each handler run once with every option its entry declares, against a service that has a
// record of every kind named "Main": whatever name a handler reads must be declared.
class HandlersReadDeclaredNames : public testutil::InProcess {
 protected:
  void SetUp() override {
    InProcess::SetUp();
    service->answer("GET", "/api/workspaces", R"([{"_id":"w1","name":"Main"}])");
    service->answer("GET", "/api/teams", R"([{"_id":"t1","name":"Main"}])");
    service->answer("GET", "/api/auth/token-login", R"({"user":{"id":"u1"}})");
    service->answer("GET", "/api/environments?workspaceId=w1",
                    R"([{"_id":"e1","name":"Main","variables":[{"key":"Main","value":"v"}]}])");
    service->answer("GET", "/api/requests?workspaceId=w1",
                    R"([{"_id":"r1","name":"Main","requestCollection":"Main",)"
                    R"("folderPath":["Main"],"url":"http://127.0.0.1:1/"}])");
    service->answerEverythingElse("{}");
    file_ = (root() / "curl.txt").string();
    std::ofstream(file_) << "curl http://127.0.0.1:1/";
  }

  std::vector<std::string> everyOption(std::span<const Option> opts) const {
    std::vector<std::string> args;
    for (const Option& o : opts) {
      std::string value = "Main";
      if (o.name == "--path") value = "Main/Main/Main";
      if (o.names == Names::File) value = file_;
      if (o.names == Names::Choices) value = std::string(o.choices.front());
      if (o.value.empty()) value = "true";
      args.push_back(std::string(o.name) + "=" + value);
    }
    args.emplace_back("a@x");  // an operand for those that take one
    return args;
  }

  // The names the handler asked for that opts does not declare.
  std::vector<std::string> undeclared(Handler handler, std::span<const Option> opts) {
    commands::StringSink out;
    const commands::Io io{out, nullptr, service};
    commands::Context ctx(cfg, io);
    std::vector<std::string> args = everyOption(opts);
    ctx.args = args;
    ctx.options = cli::scanOptions(args, opts);
    EXPECT_TRUE(ctx.requireClient());
    ctx.workspaceID = "w1";
    static_cast<void>(handler(ctx));
    return ctx.options.undeclaredReads();
  }

 private:
  std::string file_;
};

TEST_F(HandlersReadDeclaredNames, EveryHandler) {
  using Names = std::vector<std::string>;
  for (const Group& g : commandTable()) {
    if (g.handler && g.word != "cleanup") {
      EXPECT_EQ(undeclared(g.handler, g.options), Names{}) << g.word;
    }
    if (g.dispatch != Dispatch::Subcommand) continue;
    for (const Subcommand& s : g.subcommands) {
      EXPECT_EQ(undeclared(s.handler, s.options), Names{}) << g.word << " " << s.word;
    }
  }
  // Some handler got as far as the service each time, so the reads after it were seen too.
  EXPECT_GT(service->sent().size(), 30u);
}

}  // namespace
}  // namespace kelvast::app
