/*
 * Builds the help texts from one set of Command constants, so a command's synopsis reads the same
 * in the main help and in its group's help. The main text adds descriptions, lined up by column,
 * through appendSection and appendLine; buildGroupHelp shows synopses only, with optional notes.
 * Both rely on appendSynopsis for indents and continuation lines. Each text is built on first
 * request, kept in a static string and handed out as a view, which the print functions send to the
 * console.
 */
#include "app/help.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>

#include "console.h"

namespace kelvast::app {

namespace {

// One command as the help texts show it. The two long synopses run over several lines and
// carry no description.
struct Command {
  std::string_view synopsis;
  // Further option lines, held as a span that owns nothing, so the array behind it must have
  // static storage.
  std::span<const std::string_view> continuation = {};
  // Empty means that appendLine adds neither padding nor text; the group texts do not read it.
  std::string_view description = {};
};

// These commands belong to no group, so they appear in the main text only.
constexpr Command kHelp{"kelvast help", {}, "Show this help text"};
constexpr Command kVersion{"kelvast version", {}, "Print CLI version"};
constexpr Command kCleanup{"kelvast cleanup", {}, "Remove cached data"};

// Two forms of the same command, kept apart so that each has its own line and description.
constexpr Command kLoginPassword{"kelvast login --user <username> --password <password>",
                                 {},
                                 "Login with email/username and password"};
constexpr Command kLoginToken{
    "kelvast login --token <token>", {}, "Login with a personal access token"};

// Display text only: when a command's options change, the synopsis here has to be edited by hand.
constexpr Command kTeamCreate{"kelvast team create --name <name>", {}, "Create a new team"};
constexpr Command kTeamDelete{"kelvast team delete --name <name>", {}, "Delete a team you own"};
constexpr Command kTeamList{"kelvast team list", {}, "List teams you own or joined"};
constexpr Command kTeamRename{
    "kelvast team rename --name <old> --new-name <new>", {}, "Rename a team"};
constexpr Command kTeamInvite{
    "kelvast team invite --name <team> <email1,email2>", {}, "Invite members by email list"};
constexpr Command kTeamJoin{
    "kelvast team join --team <name> --token <token>", {}, "Join a team using a join token"};

constexpr Command kWorkspaceCreate{
    "kelvast workspace create --name <name>", {}, "Create a workspace"};
constexpr Command kWorkspaceDelete{
    "kelvast workspace delete --name <name>", {}, "Delete a workspace"};
constexpr Command kWorkspaceList{"kelvast workspace list", {}, "List workspaces you can access"};
constexpr Command kWorkspaceRename{
    "kelvast workspace rename --name <old> --new-name <new>", {}, "Rename a workspace"};
// These two options follow the group word directly, with no subcommand, so each form needs an
// entry of its own.
constexpr Command kWorkspaceUse{
    "kelvast workspace --use <name>", {}, "Set default workspace for future commands"};
constexpr Command kWorkspaceUnset{
    "kelvast workspace --unset-default", {}, "Clear the default workspace"};

// One entry for each printed line, in this order. Entries carry no indent or backslash, since
// appendSynopsis adds both.
constexpr std::string_view kAddRequestOptions[] = {"--name <name>",
                                                   "--method <GET|POST|PUT|DELETE>",
                                                   "--url <url>",
                                                   "[--collection <name>]",
                                                   "[--path <path>]",
                                                   "[--body <json>]",
                                                   "[--header <key:value>]",
                                                   "[--workspace <name>]"};

constexpr Command kCollectionCreate{"kelvast collection create --name <name> [--workspace <name>]",
                                    {},
                                    "Create a collection (uses default workspace)"};
constexpr Command kCollectionAddFolder{
    "kelvast collection add-folder --path <path> [--workspace <name>]",
    {},
    "Add a folder path (collection/folder)"};
// The description is left at its empty default, so this entry ends after its last option line.
constexpr Command kCollectionAddRequest{"kelvast collection add-request", kAddRequestOptions};
constexpr Command kCollectionDelete{"kelvast collection delete --path <path> [--workspace <name>]",
                                    {},
                                    "Delete requests under a path"};
constexpr Command kCollectionList{
    "kelvast collection list [--workspace <name>]", {}, "List collections as a tree"};
constexpr Command kCollectionRename{
    "kelvast collection rename --name <old> --new-name <new> [--workspace <name>]",
    {},
    "Rename a collection"};
constexpr Command kCollectionImport{"kelvast collection import --file <file> [--workspace <name>]",
                                    {},
                                    "Import a Postman collection"};
// The two synopsis literals join with nothing between them, so the space that ends the first is
// what separates the options.
constexpr Command kCollectionImportRequest{
    "kelvast collection import-request --name <name> --file <file> [--collection <name>] "
    "[--workspace <name>]",
    {},
    "Import a curl request"};
constexpr Command kCollectionFindRequest{
    "kelvast collection find-request --name <name> [--workspace <name>]",
    {},
    "Print full path for matching request name"};
constexpr Command kCollectionFind{
    "kelvast collection find <query> [--workspace <name>]", {}, "Find requests by path substring"};
// run-request is listed twice, once for each way to name the request. The options they share are
// written out in both, so a change to one belongs in the other as well.
constexpr Command kCollectionRunByName{
    "kelvast collection run-request --name <name> [--env <env>] [--body <json>] "
    "[--header <key:value>] [--workspace <name>] [--run-remote] [--trace]",
    {},
    "Run by request name (local by default)"};
constexpr Command kCollectionRunByPath{
    "kelvast collection run-request --path <collection/folder/request> [--env <env>] "
    "[--body <json>] [--header <key:value>] [--workspace <name>] [--run-remote] [--trace]",
    {},
    "Run by full path (local by default)"};

// Like kAddRequestOptions, this must stay at namespace scope, because kEnvironmentSave only points
// to it.
constexpr std::string_view kSaveOptions[] = {"--env <name>", "--key <key>", "--value <value>",
                                             "[--password]", "[--workspace <name>]"};

constexpr Command kEnvironmentCreate{
    "kelvast environment create --name <name> [--workspace <name>]",
    {},
    "Create an environment (uses default workspace)"};
constexpr Command kEnvironmentSave{"kelvast environment save", kSaveOptions};
constexpr Command kEnvironmentList{
    "kelvast environment list [--workspace <name>]", {}, "List environments"};
constexpr Command kEnvironmentListKey{
    "kelvast environment list-key --env <name> [--workspace <name>]",
    {},
    "List keys in an environment"};
constexpr Command kEnvironmentGetValue{
    "kelvast environment get-value --env <name> --key <key> [--workspace <name>]",
    {},
    "Read a value from an environment"};
constexpr Command kEnvironmentUse{
    "kelvast environment --use <name>", {}, "Set default environment for run-request"};
constexpr Command kEnvironmentUnset{
    "kelvast environment --unset-default", {}, "Clear the default environment"};

// Where a description starts in the main text: padded to a fixed column (counted over the whole
// line, the two-space indent included), or two spaces after the synopsis.
constexpr size_t kAfterTwoSpaces = 0;

// Pairs a command with its column, which is kept out of Command because only the main text aligns
// descriptions. It holds a reference, so the command must outlive it; the constants above do.
struct Line {
  const Command& command;
  // Zero is free to mean "no column", since the indent alone makes every line wider than that.
  size_t column = kAfterTwoSpaces;
};

constexpr std::string_view kIndent = "  ";
constexpr std::string_view kContinuationIndent = "    ";

// The synopsis lines, each ending in "\n"; the last one without its line end so a description
// can follow.
void appendSynopsis(std::string& out, const Command& command) {
  out += kIndent;
  out += command.synopsis;
  // The backslash is written before each further line, not after it, so the last one ends without
  // a backslash. kEnvironmentSave prints as its synopsis and " \", then "    --env <name> \" and
  // so on, down to a bare "    [--workspace <name>]".
  for (std::string_view more : command.continuation) {
    out += " \\\n";
    out += kContinuationIndent;
    out += more;
  }
}

void appendLine(std::string& out, const Line& line) {
  // out already holds the earlier lines, so the width of this one has to be counted from here. The
  // count fits commands on a single line; those with continuation lines have no description to
  // place.
  size_t start = out.size();
  appendSynopsis(out, line.command);
  if (!line.command.description.empty()) {
    size_t width = out.size() - start;
    // kHelp takes 14 characters with its indent, so column 30 adds 16 spaces. A synopsis that
    // reaches or passes its column gets two spaces instead, which keeps the subtraction from
    // wrapping below zero and the texts from touching.
    if (line.column != kAfterTwoSpaces && width < line.column) {
      out.append(line.column - width, ' ');
    } else {
      out += "  ";
    }
    out += line.command.description;
  }
  out += '\n';
}

// Ends with the line end of the last entry; the blank line between sections is left to
// buildMainHelp.
void appendSection(std::string& out, std::string_view header, std::initializer_list<Line> lines) {
  out += header;
  out += '\n';
  for (const Line& line : lines)
    appendLine(out, line);
}

std::string buildMainHelp() {
  std::string out = "Kelvast CLI\n\n";
  appendSection(out, "Usage:", {{kHelp, 30}, {kVersion, 30}, {kCleanup, 30}});
  out += '\n';
  // Column 58 fits the widest synopsis that uses it, workspace rename at 56 characters with
  // indent, and leaves two spaces before its description. A longer command would break the
  // alignment unless the column is raised for all of them.
  appendSection(out, "Authentication:", {{kLoginPassword, 58}, {kLoginToken, 58}});
  out += '\n';
  appendSection(out, "Team commands:",
                {{kTeamCreate, 58},
                 {kTeamDelete, 58},
                 {kTeamList, 58},
                 {kTeamRename, 58},
                 {kTeamInvite, 58},
                 {kTeamJoin, 58}});
  out += '\n';
  appendSection(out, "Workspace commands:",
                {{kWorkspaceCreate, 58},
                 {kWorkspaceDelete, 58},
                 {kWorkspaceList, 58},
                 {kWorkspaceRename, 58},
                 {kWorkspaceUse, 58},
                 {kWorkspaceUnset, 58}});
  out += '\n';
  // Entries without a number take the two-space default, as many synopses here are too long to
  // line up. The padded ones are short: kCollectionList is 46 wide, so column 64 adds 18 spaces.
  appendSection(out, "Collection commands:",
                {{kCollectionCreate},
                 {kCollectionAddFolder},
                 {kCollectionAddRequest},
                 {kCollectionDelete},
                 {kCollectionList, 64},
                 {kCollectionRename},
                 {kCollectionImport},
                 {kCollectionImportRequest},
                 {kCollectionFindRequest},
                 {kCollectionFind, 65},
                 {kCollectionRunByName},
                 {kCollectionRunByPath}});
  out += '\n';
  appendSection(out, "Environment commands:",
                {{kEnvironmentCreate},
                 {kEnvironmentSave},
                 {kEnvironmentList, 65},
                 {kEnvironmentListKey},
                 {kEnvironmentGetValue},
                 {kEnvironmentUse, 65},
                 {kEnvironmentUnset, 65}});
  out += '\n';
  // Written out with their own indents, because they do not pass through appendSynopsis. Where an
  // example is split over two literals, the first ends in a space and has no line end, so it still
  // prints as one line.
  out +=
      "Examples:\n"
      "  kelvast login --token my-personal-access-token\n"
      "  kelvast team list\n"
      "  kelvast team invite --name MyTeam alice@example.com,bob@example.com\n"
      "  kelvast collection add-request --name GetUsers --method GET --url "
      "https://api.example.com/users --workspace Dev\n"
      "  kelvast environment save --env dev --key API_KEY --value s3cr3t --password --workspace "
      "Dev\n";
  return out;
}

// Lists the commands in the order given, which need not be that of the main text. The reference
// wrappers let the list refer to the constants without copying them.
std::string buildGroupHelp(std::string_view title,
                           std::initializer_list<std::reference_wrapper<const Command>> commands,
                           std::initializer_list<std::string_view> notes) {
  std::string out(title);
  out += "\n\nUsage:\n";
  for (const Command& command : commands) {
    appendSynopsis(out, command);
    out += '\n';
  }
  // With no notes the heading is left out too, and the text ends after the last command.
  if (notes.size() > 0) {
    out += "\nNotes:\n";
    for (std::string_view note : notes) {
      out += kIndent;
      out += note;
      out += '\n';
    }
  }
  return out;
}

// Shared by the collection and environment texts. Notes bring their own dash, and buildGroupHelp
// adds the indent and the line end.
constexpr std::string_view kDefaultWorkspaceNote =
    "- If --workspace is omitted, the default workspace set by `kelvast workspace --use` is used.";

}  // namespace

// The static string is built on the first call and lives until the program ends, so the view stays
// valid for callers. A run that prints no help never builds it. The group texts below work the
// same way.
std::string_view mainHelpText() {
  static const std::string text = buildMainHelp();
  return text;
}

std::string_view loginHelpText() {
  static const std::string text = buildGroupHelp(
      "Login", {kLoginPassword, kLoginToken}, {"- Use --token for CI or personal access tokens."});
  return text;
}

std::string_view teamHelpText() {
  // The empty braces at the end are the list of notes, so this text has no Notes part.
  static const std::string text = buildGroupHelp(
      "Team commands", {kTeamList, kTeamCreate, kTeamDelete, kTeamRename, kTeamInvite, kTeamJoin},
      {});
  return text;
}

std::string_view workspaceHelpText() {
  static const std::string text =
      buildGroupHelp("Workspace commands",
                     {kWorkspaceList, kWorkspaceCreate, kWorkspaceDelete, kWorkspaceRename,
                      kWorkspaceUse, kWorkspaceUnset},
                     {});
  return text;
}

std::string_view collectionHelpText() {
  // The list command comes first here, while the main text starts with create. Both run-request
  // forms are passed, so the group text shows them as separate entries.
  static const std::string text = buildGroupHelp(
      "Collection commands",
      {kCollectionList, kCollectionCreate, kCollectionAddFolder, kCollectionAddRequest,
       kCollectionDelete, kCollectionRename, kCollectionImport, kCollectionImportRequest,
       kCollectionFindRequest, kCollectionFind, kCollectionRunByName, kCollectionRunByPath},
      {kDefaultWorkspaceNote,
       "- Requests run locally by default; use --run-remote to execute via the backend."});
  return text;
}

std::string_view environmentHelpText() {
  // The workspace note and the environment note describe separate defaults: one is set by
  // `workspace --use`, the other by `environment --use`.
  static const std::string text =
      buildGroupHelp("Environment commands",
                     {kEnvironmentList, kEnvironmentCreate, kEnvironmentSave, kEnvironmentListKey,
                      kEnvironmentGetValue, kEnvironmentUse, kEnvironmentUnset},
                     {kDefaultWorkspaceNote,
                      "- Run requests use the default environment unless --env is provided."});
  return text;
}

// dispatch calls this both for a request for help and after an unknown command.
void printUsage() {
  console::out(mainHelpText());
}
// This and the group printers below are stored as plain function pointers in dispatch's kGroups,
// so they must keep taking no arguments and returning nothing.
void printLoginUsage() {
  console::out(loginHelpText());
}
void printTeamUsage() {
  console::out(teamHelpText());
}
void printWorkspaceUsage() {
  console::out(workspaceHelpText());
}
void printCollectionUsage() {
  console::out(collectionHelpText());
}
void printEnvironmentUsage() {
  console::out(environmentHelpText());
}

}  // namespace kelvast::app
