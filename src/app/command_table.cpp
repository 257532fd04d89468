/*
 * Describes the command line as constant tables and looks words up in them. Option values are
 * copied into option lists, subcommand rows refer to those lists, and the groups in kGroups refer
 * to the rows, so each piece has to be declared above its first use. A row joins a word to its
 * help line and, where it has them, its options and handler. findGroup resolves a group's word and
 * findSubcommand a word inside that group. The tables have static storage and never change, so the
 * pointers and views handed out stay valid for the whole run.
 */
#include "app/command_table.h"

#include <algorithm>
#include <array>

#include "app/completion.h"
#include "app/dispatch.h"
#include "app/help.h"
#include "commands/collection_run.h"
#include "commands/commands.h"
#include "commands/run_request.h"

namespace kelvast::app {
namespace {

using N = Names;
using namespace commands;  // the handlers

// Other accepted spellings of an option. They are named arrays because an option only refers to
// its aliases, which must live as long as the table.
constexpr std::string_view kNewNameAliases[] = {"--newname"};
constexpr std::string_view kEnvNameAliases[] = {"--envName"};

// Copied into the option lists that accept it, and also referred to by address from the collection
// and environment groups.
constexpr Option kWorkspace{"--workspace", "<name>", "the workspace (default: the default one)",
                            N::Workspace};
// A switch, so that "collection find --json Users" still searches for Users.
constexpr Option kJSON{
    "--json", "", "print one JSON document for scripts instead of the table, tree or lines",
    N::None,  {}, Kind::Switch};
// For the commands whose only option is --json: the team and workspace lists.
constexpr Option kJSONOnly[] = {kJSON};

constexpr Option kTeamName{"--name", "<name>", "the team's name"};
// Written with member names because the aliases come after members that keep their defaults.
constexpr Option kNewName{
    .name = "--new-name", .value = "<new>", .help = "the new name", .aliases = kNewNameAliases};
// Shared by add-request and run-request; collection run turns the same option down through
// kRunRequestOnly.
constexpr Option kBody{"--body", "<json>", "the request body"};
// One option holds every header; given twice, the last one counts, as for every option.
constexpr Option kHeader{"--header", "<key:value>",
                         "several headers go in one option, separated by commas (\"A: 1, B: 2\")"};

// The password and the token can each come as a value on the command line or from standard input.
// The forms that read standard input take no value, hence their empty value text and Kind::Flag.
constexpr Option kLoginOptions[] = {
    {"--user", "<email>", "log in with this e-mail address or user name"},
    {"--password", "<password>", "the password, on the command line"},
    {"--password-stdin", "", "read the password from standard input", N::None, {}, Kind::Flag},
    {"--token", "<token>", "log in with a personal access token"},
    {"--with-token", "", "read the token from standard input", N::None, {}, Kind::Flag},
};

constexpr Option kTeamNameOnly[] = {kTeamName};
constexpr Option kTeamRenameOptions[] = {kTeamName, kNewName};
// Here --token is the team's join token, while in kLoginOptions it is a personal access token. The
// two do not clash because each command has its own option list.
constexpr Option kTeamJoinOptions[] = {
    {"--team", "<name>", "the team to join"},
    {"--token", "<token>", "the join token from the invitation"},
};
// The places in a row are word, help, options, operand text, handler and then aliases. An empty
// fourth place means the command shows no operand; invite is the one here that does.
constexpr Subcommand kTeamCommands[] = {
    {"list", "list teams you own or joined", kJSONOnly, {}, listTeams},
    {"create", "create a team", kTeamNameOnly, {}, createTeam},
    {"delete", "delete a team you own", kTeamNameOnly, {}, deleteTeam},
    {"rename", "rename a team", kTeamRenameOptions, {}, renameTeam},
    {"invite", "invite members by a comma-separated list of e-mail addresses", kTeamNameOnly,
     "<email1,email2>", inviteMembers},
    {"join", "join a team with a join token", kTeamJoinOptions, {}, joinTeam},
};

constexpr Option kWorkspaceNameOnly[] = {{"--name", "<name>", "the workspace's name"}};
// Spelled out instead of reusing kWorkspaceNameOnly so that the help shows <old> beside the <new>
// of --new-name.
constexpr Option kWorkspaceRenameOptions[] = {{"--name", "<old>", "the workspace's name"},
                                              kNewName};
constexpr Subcommand kWorkspaceCommands[] = {
    {"list", "list the workspaces you can access", kJSONOnly, {}, listWorkspaces},
    {"create",
     "create a workspace and make it the default",
     kWorkspaceNameOnly,
     {},
     createWorkspace},
    {"delete", "delete a workspace", kWorkspaceNameOnly, {}, deleteWorkspace},
    {"rename", "rename a workspace", kWorkspaceRenameOptions, {}, renameWorkspace},
};
// These belong to the word "workspace" itself, as in "workspace --use Dev", and are served by the
// group's own handler, setDefaultWorkspace, not by a subcommand.
constexpr Option kWorkspaceOptions[] = {
    {"--use", "<name>", "make this workspace the default for later commands", N::Workspace},
    {"--unset-default", "", "clear the default workspace", N::None, {}, Kind::Flag},
};

// The choices for --method in add-request. The value text of that option repeats them by hand, so
// a method added here must be added there too.
constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "DELETE"};

// Serves both "list" and "find", so an option added here appears in both commands.
constexpr Option kCollectionListOptions[] = {kWorkspace, kJSON};
constexpr Option kCollectionCreateOptions[] = {{"--name", "<name>", "the collection's name"},
                                               kWorkspace};
constexpr Option kAddFolderOptions[] = {
    {"--path", "<path>", "the folder path, collection/folder/..."}, kWorkspace};
// In this list --path starts inside the collection, which --collection names. In kAddFolderOptions
// the path starts with the collection itself: "--collection Shop --path Auth" here corresponds to
// "--path Shop/Auth" there.
constexpr Option kAddRequestOptions[] = {
    {"--name", "<name>", "the request's name"},
    {"--method", "<GET|POST|PUT|DELETE>", "the HTTP method", N::Choices, kMethods},
    {"--url", "<url>", "the address, {{placeholders}} allowed"},
    {"--collection", "<name>", "the collection (default: Requests)"},
    {"--path", "<path>", "the folder path inside the collection"},
    kBody,
    kHeader,
    kWorkspace,
};
// The path may stop at any level, and the command deletes the requests under it, so a bare
// collection name covers the whole collection.
constexpr Option kDeleteOptions[] = {
    {"--path", "<path>", "a collection, folder or request path", N::RequestPath}, kWorkspace};
constexpr Option kCollectionRenameOptions[] = {
    {"--name", "<old>", "the collection's name"}, kNewName, kWorkspace};
constexpr Option kImportOptions[] = {
    {"--file", "<file>", "the collection file (up to 256 MB; a pipe works too)", N::File},
    kWorkspace};
constexpr Option kImportRequestOptions[] = {
    {"--name", "<name>", "the new request's name"},
    {"--file", "<file>", "a file holding a curl command line", N::File},
    {"--collection", "<name>", "the collection (default: Requests)"},
    {"--path", "<path>", "the folder path inside the collection"},
    kWorkspace,
};
constexpr Option kFindRequestOptions[] = {
    {"--name", "<name>", "the request's name, ignoring case", N::RequestName}, kWorkspace, kJSON};
// The options run-request and collection run share, between each one's own.
constexpr Option kEnv{"--env", "<env>", "the environment (default: the default one)",
                      N::Environment};
// join copies this list into the tables of both run-request and collection run, so an entry added
// here is offered by both and both handlers have to deal with it. --assert and --var are marked
// Repeatable because each use adds another check or variable; for an ordinary option the last use
// counts.
constexpr Option kRunOptions[] = {
    kWorkspace,
    {"--run-remote", "", "let the service send the request", N::None, {}, Kind::Flag},
    {"--trace", "", "print the exchange, secrets masked as ***", N::None, {}, Kind::Flag},
    {"--fail", "", "exit with 4 when the status is 400 or above", N::None, {}, Kind::Switch},
    {"--expect-status", "<list>", "exit with 4 unless the status is in the list (200,3xx)"},
    {"--assert",
     "<check>",
     "exit with 4 unless the response passes the check",
     N::None,
     {},
     Kind::Repeatable},
    {"--assert-file", "<file>", "checks one a line, # comments, [path] sections", N::File},
    {"--timeout", "<duration>", "limit on the whole exchange (500ms, 30s, 2m)"},
    {"--connect-timeout", "<duration>", "limit on the connection and its TLS handshake (30s)"},
    {"--var", "<name=value>", "a variable above the environment's", N::None, {}, Kind::Repeatable},
    {"--var-file", "<file>", "variables as NAME=VALUE lines", N::File},
    {"--secret-file", "<file>", "secret variables as NAME=VALUE lines, masked everywhere", N::File},
    {"--report-junit", "<file>", "add the run to a JUnit XML report", N::File},
    {"--report-html", "<file>", "write the run as one self-contained HTML page", N::File},
    {"--har", "<file>", "write every exchange as an HTTP archive (HAR), masked", N::File},
};

// The options of own, then the shared ones, then those of output, as one table.
template <size_t A, size_t B, size_t C>
constexpr std::array<Option, A + B + C> join(const Option (&own)[A], const Option (&shared)[B],
                                             const Option (&output)[C]) {
  // The array starts as empty options and the three copies overwrite them all, since its size is
  // exactly A + B + C. For run-request the sizes are 5, 15 and 2: its own options fill places 0 to
  // 4, the shared ones 5 to 19 and the output ones 20 and 21. Names are not compared, so an option
  // must not appear in two of the lists.
  std::array<Option, A + B + C> out{};
  std::ranges::copy(own, out.begin());
  std::ranges::copy(shared, out.begin() + A);
  std::ranges::copy(output, out.begin() + A + B);
  return out;
}

// The request can be picked by name alone or by its full path. The body and header options are
// here, not in the shared list, because they apply to a single request.
constexpr Option kRunRequestOwn[] = {
    {"--name", "<name>", "run the request with this name", N::RequestName},
    {"--path", "<collection/folder/request>", "run the request at this full path", N::RequestPath},
    kEnv,
    kBody,
    kHeader,
};
constexpr Option kRunRequestOutput[] = {
    {"--json", "", "print the run as one JSON document", N::None, {}, Kind::Switch},
    {"--print-curl",
     "",
     "print the request as a curl command line, send nothing",
     N::None,
     {},
     Kind::Switch},
};
// Kept as a named constant because the subcommand row only refers to the options; a temporary
// array would be gone before the table was read.
constexpr auto kRunRequestOptions = join(kRunRequestOwn, kRunOptions, kRunRequestOutput);

constexpr Option kCollectionRunOwn[] = {
    {"--path", "<collection[/folder...]>", "run every saved request at or below this path",
     N::RequestPath},
    kEnv,
};
// --json is written out again instead of reusing kJSON, since the help has to mention the summary.
// It stays a Switch, as in the other lists.
constexpr Option kCollectionRunOutput[] = {
    {"--json",
     "",
     "print the runs and their summary as one JSON document",
     N::None,
     {},
     Kind::Switch},
    {"--bail", "", "stop after the first request that fails", N::None, {}, Kind::Switch},
    {"--jobs", "<n>", "run up to n requests at once (default 1)"},
    {"--retry", "<n>", "try again up to n times after no answer, 408, 429, 502, 503 or 504"},
    {"--retry-delay", "<duration>", "the wait before the first retry, doubling (default 1s)"},
};
constexpr auto kCollectionRunOptions = join(kCollectionRunOwn, kRunOptions, kCollectionRunOutput);
// Handed to the "run" row as its refused options, apart from those it accepts, with the reason in
// place of the usual help. The names must stay the same as in kBody and kHeader.
constexpr Option kRunRequestOnly[] = {
    {"--body", "<json>", "applies to run-request only"},
    {"--header", "<key:value>", "applies to run-request only"},
};
// Words are compared whole, so "run" and "run-request", or "find" and "find-request", can stand in
// any order. The "run" row uses member names because it sets refused, which lies beyond the places
// the other rows fill.
constexpr Subcommand kCollectionCommands[] = {
    {"list", "list collections as a tree", kCollectionListOptions, {}, listCollections},
    {"create", "create a collection", kCollectionCreateOptions, {}, createCollection},
    {"add-folder", "add a folder path", kAddFolderOptions, {}, addFolder},
    {"add-request", "add a request", kAddRequestOptions, {}, addRequest},
    {"delete", "delete the requests under a path", kDeleteOptions, {}, deleteRequests},
    {"rename", "rename a collection", kCollectionRenameOptions, {}, renameCollection},
    {"import", "import a collection file", kImportOptions, {}, importCollection},
    {"import-request",
     "import a request from a curl command line",
     kImportRequestOptions,
     {},
     importRequest},
    {"find-request",
     "print the full path of each request with this name",
     kFindRequestOptions,
     {},
     findRequest},
    {"find", "find requests whose path contains the query, ignoring case", kCollectionListOptions,
     "<query>", findPaths},
    {"run-request",
     "run a request, locally unless --run-remote is given",
     kRunRequestOptions,
     {},
     runRequest},
    {.word = "run",
     .help = "run every saved request at or below a path, with a summary",
     .options = kCollectionRunOptions,
     .handler = runCollection,
     .refused = kRunRequestOnly},
};

constexpr Option kEnvironmentListOptions[] = {kWorkspace, kJSON};
constexpr Option kEnvironmentCreateOptions[] = {{"--name", "<name>", "the environment's name"},
                                                kWorkspace};
// Separate from kEnv, which the run commands use: this one also accepts --envName, and its help
// promises no default environment.
constexpr Option kEnvironmentName{.name = "--env",
                                  .value = "<name>",
                                  .help = "the environment",
                                  .names = N::Environment,
                                  .aliases = kEnvNameAliases};
constexpr Option kKey{"--key", "<key>", "the variable's name"};
// Here --password is a flag that marks the value as secret and takes no text of its own, unlike
// the --password of login. The secret itself is given with --value.
constexpr Option kSaveOptions[] = {
    kEnvironmentName,
    kKey,
    {"--value", "<value>", "the variable's value"},
    {"--password",
     "",
     "keep the value secret: masked in traces and listings",
     N::None,
     {},
     Kind::Flag},
    kWorkspace,
};
constexpr Option kListKeyOptions[] = {kEnvironmentName, kWorkspace, kJSON};
constexpr Option kGetValueOptions[] = {kEnvironmentName, kKey, kWorkspace, kJSON};
// Camel-case spellings that findSubcommand accepts for list-key and get-value.
constexpr std::string_view kListKeyAliases[] = {"listKey"};
constexpr std::string_view kGetValueAliases[] = {"getValue"};
constexpr Subcommand kEnvironmentCommands[] = {
    {"list", "list environments", kEnvironmentListOptions, {}, showEnvironments},
    {"create", "create an environment", kEnvironmentCreateOptions, {}, createEnvironment},
    {"save", "save a variable into an environment", kSaveOptions, {}, saveVariable},
    {"list-key",
     "list the variable names of an environment",
     kListKeyOptions,
     {},
     listKeys,
     kListKeyAliases},
    {"get-value", "print a variable's value", kGetValueOptions, {}, getValue, kGetValueAliases},
};
// As with workspace, these options go with the group word itself and are served by the group's
// handler, setDefaultEnvironment.
constexpr Option kEnvironmentOptions[] = {
    {"--use", "<name>", "make this environment the default for run-request", N::Environment},
    {"--unset-default", "", "clear the default environment", N::None, {}, Kind::Flag},
};

// The same four words are the rows of kCompletionCommands below; a shell added to one list has to
// be added to the other.
constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell"};
// The rows have no handler of their own: the completion group's handler, printCompletion, serves
// all of them.
constexpr Subcommand kCompletionCommands[] = {
    {"bash", "print the completion script for bash"},
    {"zsh", "print the completion script for zsh"},
    {"fish", "print the completion script for fish"},
    {"powershell", "print the completion script for PowerShell"},
};

// Groups marked Dispatch::Subcommand leave the work to their rows; workspace and environment also
// have a handler, for their own options. The workspace member is set for collection and
// environment, the two groups whose subcommands all accept --workspace. It holds an address, so it
// must point at the named constant and not at a copy in some list.
constexpr Group kGroups[] = {
    {.word = "help", .help = "show the help text", .handler = showHelp},
    {.word = "version", .help = "print the program's version", .handler = showVersion},
    {.word = "cleanup", .help = "remove the local configuration", .handler = cleanUp},
    {.word = "login",
     .help = "log in and store the token",
     .options = kLoginOptions,
     .handler = handleLogin,
     .helpText = loginHelpText},
    {.word = "team",
     .help = "manage teams",
     .subcommands = kTeamCommands,
     .dispatch = Dispatch::Subcommand,
     .helpText = teamHelpText},
    {.word = "workspace",
     .help = "manage workspaces and the default workspace",
     .subcommands = kWorkspaceCommands,
     .options = kWorkspaceOptions,
     .dispatch = Dispatch::Subcommand,
     .handler = setDefaultWorkspace,
     .helpText = workspaceHelpText},
    {.word = "collection",
     .help = "manage and run saved requests",
     .subcommands = kCollectionCommands,
     .dispatch = Dispatch::Subcommand,
     .helpText = collectionHelpText,
     .workspace = &kWorkspace},
    {.word = "environment",
     .help = "manage environments and the default environment",
     .subcommands = kEnvironmentCommands,
     .options = kEnvironmentOptions,
     .dispatch = Dispatch::Subcommand,
     .handler = setDefaultEnvironment,
     .helpText = environmentHelpText,
     .workspace = &kWorkspace},
    {.word = "completion",
     .help = "print a shell completion script",
     .subcommands = kCompletionCommands,
     .handler = printCompletion,
     .helpText = completionHelpText},
};

}  // namespace

// A view of the static table, in the order in which the groups are declared; nothing is copied.
std::span<const Group> commandTable() {
  return kGroups;
}

// Matches the whole word with case counted, so "Team" finds nothing. Returns null for an unknown
// word, which callers must test before use.
const Group* findGroup(std::string_view word) {
  for (const Group& g : kGroups) {
    if (g.word == word) return &g;
  }
  return nullptr;
}

// Tries each row's word and then its aliases before moving to the next row, so the first row that
// matches wins. An alias yields the row itself: "listKey" returns the one whose word is
// "list-key". A group without subcommands gives null, as does an unknown word.
const Subcommand* findSubcommand(const Group& group, std::string_view word) {
  for (const Subcommand& s : group.subcommands) {
    if (s.word == word) return &s;
    for (std::string_view alias : s.aliases) {
      if (alias == word) return &s;
    }
  }
  return nullptr;
}

// Gives the shell names without exposing the rows; the view stays valid because kShells is static.
std::span<const std::string_view> completionShells() {
  return kShells;
}

}  // namespace kelvast::app
