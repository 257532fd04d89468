/*
 * Holds the main help text and the five group texts to their exact layout. Small helpers cut a
 * text into lines and sections and find where a synopsis ends and its description starts; the
 * column test and the comparison between main and group texts are built on them. The other tests
 * compare literal lines and blocks. Adding, renaming or moving a command means changing the main
 * text, the group text and the tables here together, since the tests check the number and order of
 * entries as well as their wording.
 */
#include "app/help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvast::app {
namespace {

// A newline ends a line rather than separating two, so "a\n\nb\n" gives "a", "" and "b" with no
// empty fourth line. A last line without a newline is still returned.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Without this the step below would compute npos + 1, which wraps to 0, and the loop would
    // start over forever.
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Synopses and descriptions never hold two spaces in a row, so the first double space after the
// indent is where the filler begins. Returns npos for a line without description.
size_t fillerStart(const std::string& line) {
  // Continuation lines such as "    --name <name> \" are indented by four spaces and fail this
  // prefix test, so they count as lines without description.
  if (!line.starts_with("  kelvast ")) return std::string::npos;
  // The search starts behind the indent, which is itself two spaces and would match at once. In
  // the "kelvast help" line the synopsis takes 2 + 12 characters, so the filler starts at 14 and
  // the description at 30.
  return line.find("  ", 2);
}

// The result is a zero-based index into the whole line, the same measure the column table uses. It
// is npos when the line has no filler.
size_t descriptionStart(const std::string& line) {
  size_t filler = fillerStart(line);
  return filler == std::string::npos ? filler : line.find_first_not_of(' ', filler);
}

// Lines without a description come back unchanged, so a synopsis spread over several lines keeps
// all its parts for the comparison with the group text.
std::string withoutDescription(const std::string& line) {
  size_t filler = fillerStart(line);
  return filler == std::string::npos ? line : line.substr(0, filler);
}

// The main text split into its sections: header line -> the lines below it.
std::map<std::string, std::vector<std::string>> sectionsOf(std::string_view text) {
  // The map sorts by header, so the order of the sections is lost here; the title and order test
  // reads the lines directly for that reason.
  std::map<std::string, std::vector<std::string>> sections;
  std::string current;
  // The span in the loop is a view into this vector, so the vector needs a name and must outlive
  // the loop. Skipping the title also requires at least one line; an empty text would break the
  // precondition of subspan.
  const auto lines = linesOf(text);
  // The title line is not a section.
  for (const std::string& line : std::span(lines).subspan(1)) {
    if (line.empty()) {
      // An empty name means that no section is open, so the next line with text becomes a header.
      // Several blank lines in a row change nothing.
      current.clear();
    } else if (current.empty()) {
      current = line;
      // Indexing creates the entry, so a header with no lines below it still counts as a section.
      sections[current];
    } else {
      sections[current].push_back(line);
    }
  }
  return sections;
}

TEST(Help, EveryTextEndsInExactlyOneNewline) {
  for (std::string_view text : {mainHelpText(), loginHelpText(), teamHelpText(),
                                workspaceHelpText(), collectionHelpText(), environmentHelpText()}) {
    // Fatal, because size() - 2 below would wrap around for a shorter text.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text[text.size() - 2], '\n') << text;
    // Three newlines in a row would be two blank lines; a single blank line between sections is
    // the limit.
    EXPECT_EQ(text.find("\n\n\n"), std::string_view::npos) << text;
    EXPECT_EQ(text.find(" \n"), std::string_view::npos) << "trailing space in\n" << text;
  }
}

TEST(Help, MainTextTitleAndSectionOrder) {
  std::vector<std::string> headers;
  const auto lines = linesOf(mainHelpText());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Kelvast CLI");
  EXPECT_EQ(lines[1], "");
  for (size_t i = 2; i < lines.size(); ++i) {
    if (lines[i - 1].empty()) headers.push_back(lines[i]);
  }
  EXPECT_EQ(headers, (std::vector<std::string>{
                         "Usage:", "Authentication:", "Team commands:", "Workspace commands:",
                         "Collection commands:", "Environment commands:", "Examples:"}));
}

// The fixed columns count the whole line, the two-space indent included. Read that way, the
// columns line up with their neighbours: collection list at 64 with create, delete and import
// (60-byte synopses + indent + two spaces), environment list, --use and --unset-default at 65
// with create (61 + 2 + 2), and 58 is two spaces past the longest line of those sections
// (workspace rename, 56 with its indent).
TEST(Help, DescriptionsStartAtTheirSectionsColumn) {
  // A marker, not a column: a described line starts with "  kelvast ", so no description can begin
  // at 0. It stands for a description that follows its synopsis after exactly two spaces, wherever
  // that puts it.
  constexpr size_t kTwoSpaces = 0;
  struct Want {
    std::string_view description;
    size_t column;
  };
  // Within a section the entries follow the order of the text. Commands printed over several lines
  // have no description and no entry, which is why collection has 11 entries for 12 synopses
  // (add-request is left out) and environment has 6 for 7 (save is left out).
  const std::map<std::string, std::vector<Want>> want = {
      {"Usage:",
       {{"Show this help text", 30}, {"Print CLI version", 30}, {"Remove cached data", 30}}},
      {"Authentication:",
       {{"Login with email/username and password", 58},
        {"Login with a personal access token", 58}}},
      {"Team commands:",
       {{"Create a new team", 58},
        {"Delete a team you own", 58},
        {"List teams you own or joined", 58},
        {"Rename a team", 58},
        {"Invite members by email list", 58},
        {"Join a team using a join token", 58}}},
      {"Workspace commands:",
       {{"Create a workspace", 58},
        {"Delete a workspace", 58},
        {"List workspaces you can access", 58},
        {"Rename a workspace", 58},
        {"Set default workspace for future commands", 58},
        {"Clear the default workspace", 58}}},
      {"Collection commands:",
       {{"Create a collection (uses default workspace)", kTwoSpaces},
        {"Add a folder path (collection/folder)", kTwoSpaces},
        {"Delete requests under a path", kTwoSpaces},
        {"List collections as a tree", 64},
        {"Rename a collection", kTwoSpaces},
        {"Import a Postman collection", kTwoSpaces},
        {"Import a curl request", kTwoSpaces},
        {"Print full path for matching request name", kTwoSpaces},
        {"Find requests by path substring", 65},
        {"Run by request name (local by default)", kTwoSpaces},
        {"Run by full path (local by default)", kTwoSpaces}}},
      {"Environment commands:",
       {{"Create an environment (uses default workspace)", kTwoSpaces},
        {"List environments", 65},
        {"List keys in an environment", kTwoSpaces},
        {"Read a value from an environment", kTwoSpaces},
        {"Set default environment for run-request", 65},
        {"Clear the default environment", 65}}},
      {"Examples:", {}},
  };

  const auto sections = sectionsOf(mainHelpText());
  // Equal sizes here, together with the lookup of each wanted header below, rule out a section
  // that the table does not know.
  ASSERT_EQ(sections.size(), want.size());
  for (const auto& [header, expected] : want) {
    SCOPED_TRACE(header);
    ASSERT_TRUE(sections.contains(header));
    std::vector<std::string> described;
    for (const std::string& line : sections.at(header)) {
      if (descriptionStart(line) != std::string::npos) described.push_back(line);
    }
    // Fatal, because the loop below uses one index for both vectors.
    ASSERT_EQ(described.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string& line = described[i];
      SCOPED_TRACE(line);
      size_t at = descriptionStart(line);
      EXPECT_EQ(line.substr(at), expected[i].description);
      if (expected[i].column == kTwoSpaces) {
        // Filler of exactly two spaces. A third space would move the description one place to the
        // right and fail here.
        EXPECT_EQ(at, fillerStart(line) + 2);
      } else {
        EXPECT_EQ(at, expected[i].column);
      }
    }
  }
}

// Literal lines catch what the column test leaves out, the wording of the synopses, and confirm
// the computed columns by eye.
TEST(Help, MainTextSpotChecks) {
  const auto lines = linesOf(mainHelpText());
  // Compares complete lines, so extra text or a space too many at either end counts as a miss.
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("  kelvast help                Show this help text"));
  EXPECT_TRUE(has("  kelvast cleanup             Remove cached data"));
  EXPECT_TRUE(
      has("  kelvast login --user <username> --password <password>   "
          "Login with email/username and password"));
  EXPECT_TRUE(has("  kelvast workspace rename --name <old> --new-name <new>  Rename a workspace"));
  EXPECT_TRUE(
      has("  kelvast team list                                       "
          "List teams you own or joined"));
  EXPECT_TRUE(
      has("  kelvast collection list [--workspace <name>]                  "
          "List collections as a tree"));
  EXPECT_TRUE(
      has("  kelvast collection create --name <name> [--workspace <name>]  "
          "Create a collection (uses default workspace)"));
  // The two literals join into one line. The synopsis with its indent is 54 characters long, and
  // 10 + 1 spaces bring the description to column 65.
  EXPECT_TRUE(
      has("  kelvast collection find <query> [--workspace <name>]          "
          " Find requests by path substring"));
  EXPECT_TRUE(
      has("  kelvast environment --unset-default                           "
          " Clear the default environment"));

  // The newline in front and the start of the next command behind anchor each block at both ends,
  // so an added option line or a description in between breaks the match.
  const std::string text(mainHelpText());
  EXPECT_NE(text.find("\n  kelvast collection add-request \\\n"
                      "    --name <name> \\\n"
                      "    --method <GET|POST|PUT|DELETE> \\\n"
                      "    --url <url> \\\n"
                      "    [--collection <name>] \\\n"
                      "    [--path <path>] \\\n"
                      "    [--body <json>] \\\n"
                      "    [--header <key:value>] \\\n"
                      "    [--workspace <name>]\n"
                      "  kelvast collection delete "),
            std::string::npos);
  EXPECT_NE(text.find("\n  kelvast environment save \\\n"
                      "    --env <name> \\\n"
                      "    --key <key> \\\n"
                      "    --value <value> \\\n"
                      "    [--password] \\\n"
                      "    [--workspace <name>]\n"
                      "  kelvast environment list "),
            std::string::npos);
  // Matching at the end of the text shows that the examples come last and that a blank line
  // precedes their header.
  EXPECT_TRUE(
      text.ends_with("\n\nExamples:\n"
                     "  kelvast login --token my-personal-access-token\n"
                     "  kelvast team list\n"
                     "  kelvast team invite --name MyTeam alice@example.com,bob@example.com\n"
                     "  kelvast collection add-request --name GetUsers --method GET --url "
                     "https://api.example.com/users --workspace Dev\n"
                     "  kelvast environment save --env dev --key API_KEY --value s3cr3t --password "
                     "--workspace Dev\n"));
}

// The login and team texts are compared in full. For collection and environment the checks cover
// the commands spread over several lines and the closing notes; their remaining synopses are
// covered by the comparison with the main text.
TEST(Help, GroupTextsInFull) {
  EXPECT_EQ(loginHelpText(),
            "Login\n"
            "\n"
            "Usage:\n"
            "  kelvast login --user <username> --password <password>\n"
            "  kelvast login --token <token>\n"
            "\n"
            "Notes:\n"
            "  - Use --token for CI or personal access tokens.\n");
  EXPECT_EQ(teamHelpText(),
            "Team commands\n"
            "\n"
            "Usage:\n"
            "  kelvast team list\n"
            "  kelvast team create --name <name>\n"
            "  kelvast team delete --name <name>\n"
            "  kelvast team rename --name <old> --new-name <new>\n"
            "  kelvast team invite --name <team> <email1,email2>\n"
            "  kelvast team join --team <name> --token <token>\n");
  EXPECT_NE(collectionHelpText().find("  kelvast collection add-folder --path <path> "
                                      "[--workspace <name>]\n"
                                      "  kelvast collection add-request \\\n"
                                      "    --name <name> \\\n"),
            std::string_view::npos);
  EXPECT_NE(environmentHelpText().find("  kelvast environment create --name <name> "
                                       "[--workspace <name>]\n"
                                       "  kelvast environment save \\\n"
                                       "    --env <name> \\\n"
                                       "    --key <key> \\\n"
                                       "    --value <value> \\\n"
                                       "    [--password] \\\n"
                                       "    [--workspace <name>]\n"
                                       "  kelvast environment list-key "),
            std::string_view::npos);
  // Reaches back to the last synopsis, so the blank line in front of the notes is checked too.
  EXPECT_TRUE(collectionHelpText().ends_with(
      "  kelvast collection run-request --path <collection/folder/request> [--env <env>] "
      "[--body <json>] [--header <key:value>] [--workspace <name>] [--run-remote] [--trace]\n"
      "\n"
      "Notes:\n"
      "  - If --workspace is omitted, the default workspace set by `kelvast workspace --use` is "
      "used.\n"
      "  - Requests run locally by default; use --run-remote to execute via the backend.\n"));
  EXPECT_TRUE(environmentHelpText().ends_with(
      "  kelvast environment --unset-default\n"
      "\n"
      "Notes:\n"
      "  - If --workspace is omitted, the default workspace set by `kelvast workspace --use` is "
      "used.\n"
      "  - Run requests use the default environment unless --env is provided.\n"));
}

// Each group text lists the same synopses as its main section, in its own order, without
// descriptions.
TEST(Help, GroupSynopsesMatchMainText) {
  struct Group {
    std::string_view text;
    std::string title;
    // The key into the section map, with its colon. It can differ from the title: the login text
    // matches the section "Authentication:".
    std::string mainSection;
    std::vector<std::string> order;  // what follows "kelvast <group> " on each first line
  };
  const Group groups[] = {
      {loginHelpText(), "Login", "Authentication:", {"--user", "--token"}},
      {teamHelpText(),
       "Team commands",
       "Team commands:",
       {"list", "create", "delete", "rename", "invite", "join"}},
      {workspaceHelpText(),
       "Workspace commands",
       "Workspace commands:",
       {"list", "create", "delete", "rename", "--use", "--unset-default"}},
      {collectionHelpText(),
       "Collection commands",
       "Collection commands:",
       {"list", "create", "add-folder", "add-request", "delete", "rename", "import",
        "import-request", "find-request", "find", "run-request --name", "run-request --path"}},
      {environmentHelpText(),
       "Environment commands",
       "Environment commands:",
       {"list", "create", "save", "list-key", "get-value", "--use", "--unset-default"}},
  };
  const auto sections = sectionsOf(mainHelpText());
  for (const Group& g : groups) {
    SCOPED_TRACE(g.title);
    const auto lines = linesOf(g.text);
    // Fatal, because the three header lines are indexed next and the synopses are read from index
    // 3.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], g.title);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Usage:");
    std::vector<std::string> synopses;
    // The synopses end at the blank line before the notes, or at the end of a text that has none.
    // Continuation lines are collected as well.
    for (size_t i = 3; i < lines.size() && !lines[i].empty(); ++i)
      synopses.push_back(lines[i]);

    std::vector<std::string> fromMain;
    // at() throws for a section the main text does not have, which fails the test.
    for (const std::string& line : sections.at(g.mainSection)) {
      fromMain.push_back(withoutDescription(line));
    }
    // Sorted copies, because the two texts list the commands in different orders. Repeated lines
    // such as "    [--workspace <name>]" must occur equally often on both sides. The unsorted
    // synopses are still needed for the order check below.
    std::vector<std::string> sortedGroup = synopses, sortedMain = fromMain;
    std::ranges::sort(sortedGroup);
    std::ranges::sort(sortedMain);
    EXPECT_EQ(sortedGroup, sortedMain);

    std::vector<std::string> firstLines;
    for (const std::string& line : synopses) {
      if (line.starts_with("  kelvast ")) firstLines.push_back(line);
    }
    // Fatal, because the loop reads firstLines by the indices of g.order.
    ASSERT_EQ(firstLines.size(), g.order.size());
    for (size_t i = 0; i < g.order.size(); ++i) {
      std::string_view rest = firstLines[i];
      // Index 10 is the first letter of the group name, as "  kelvast " takes ten characters. For
      // "  kelvast team list" the next space is at 14, so 15 characters go and "list" is left.
      rest.remove_prefix(rest.find(' ', 10) + 1);  // past "  kelvast <group> "
      // The space after the expected words keeps "import" from accepting "import-request" and
      // "find" from accepting "find-request". The plain comparison covers a command without
      // arguments, such as "list".
      EXPECT_TRUE(rest == g.order[i] || rest.starts_with(g.order[i] + " "))
          << firstLines[i] << " at " << i << ", want " << g.order[i];
    }
  }
}

}  // namespace
}  // namespace kelvast::app
