/*
 * Defines the command table as constant arrays and looks words up in it. The arrays are built from
 * the bottom up: options first, then subcommands that refer to option arrays, then groups that
 * refer to both, so each array must be declared before the one that uses it. The entries hold
 * spans and string views, not copies, and all of them point at static storage, so whatever the
 * functions at the end return stays valid for the whole run. Nothing here parses or runs a
 * command.
 */
#include "app/command_table.h"

namespace kelvast::app {
namespace {

using N = Names;

// Options used by several commands are defined once and copied into each list, so their wording
// stays the same everywhere.
constexpr Option kWorkspace{"--workspace", "<name>", "the workspace (default: the default one)",
                            N::Workspace};
constexpr Option kTeamName{"--name", "<name>", "the team's name"};
constexpr Option kNewName{"--new-name", "<new>", "the new name"};
constexpr Option kBody{"--body", "<json>", "the request body"};
// Members are given by position, so the defaults for names and choices have to be written out to
// reach repeatable, the last one.
constexpr Option kHeader{"--header", "<key:value>", "a header field; may be repeated", N::None,
                         {},         true};

constexpr Option kLoginOptions[] = {
    {"--user", "<email>", "log in with this e-mail address or user name"},
    {"--password", "<password>", "the password, on the command line"},
    {"--password-stdin", "", "read the password from standard input"},
    {"--token", "<token>", "log in with a personal access token"},
    {"--with-token", "", "read the token from standard input"},
};

// A list of one still has to be an array, because Subcommand refers to its options through a span.
constexpr Option kTeamNameOnly[] = {kTeamName};
constexpr Option kTeamRenameOptions[] = {kTeamName, kNewName};
constexpr Option kTeamJoinOptions[] = {
    {"--team", "<name>", "the team to join"},
    {"--token", "<token>", "the join token from the invitation"},
};
// Members left out keep their defaults: "list" has no options and no operand, while the fourth
// value of "invite" is its operand.
constexpr Subcommand kTeamCommands[] = {
    {"list", "list teams you own or joined"},
    {"create", "create a team", kTeamNameOnly},
    {"delete", "delete a team you own", kTeamNameOnly},
    {"rename", "rename a team", kTeamRenameOptions},
    {"invite", "invite members by a comma-separated list of e-mail addresses", kTeamNameOnly,
     "<email1,email2>"},
    {"join", "join a team with a join token", kTeamJoinOptions},
};

constexpr Option kWorkspaceNameOnly[] = {{"--name", "<name>", "the workspace's name"}};
constexpr Option kWorkspaceRenameOptions[] = {{"--name", "<old>", "the workspace's name"},
                                              kNewName};
constexpr Subcommand kWorkspaceCommands[] = {
    {"list", "list the workspaces you can access"},
    {"create", "create a workspace and make it the default", kWorkspaceNameOnly},
    {"delete", "delete a workspace", kWorkspaceNameOnly},
    {"rename", "rename a workspace", kWorkspaceRenameOptions},
};
// These follow the group word directly, as in `workspace --use <name>`, so they belong to the
// group and not to a subcommand.
constexpr Option kWorkspaceOptions[] = {
    {"--use", "<name>", "make this workspace the default for later commands", N::Workspace},
    {"--unset-default", "", "clear the default workspace"},
};

// Offered as the fixed choices of --method below. The placeholder text there spells out the same
// four words, so change both together.
constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "DELETE"};

constexpr Option kCollectionWorkspaceOnly[] = {kWorkspace};
constexpr Option kCollectionCreateOptions[] = {{"--name", "<name>", "the collection's name"},
                                               kWorkspace};
// --path has no source of names here, so completion offers nothing for it; the delete command
// below, which works on existing paths, offers the saved ones.
constexpr Option kAddFolderOptions[] = {
    {"--path", "<path>", "the folder path, collection/folder/..."}, kWorkspace};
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
constexpr Option kDeleteOptions[] = {
    {"--path", "<path>", "a collection, folder or request path", N::RequestPath}, kWorkspace};
constexpr Option kCollectionRenameOptions[] = {
    {"--name", "<old>", "the collection's name"}, kNewName, kWorkspace};
// N::File leaves the completion of the value to the shell, so no names are looked up.
constexpr Option kImportOptions[] = {
    {"--file", "<file>", "the collection file (up to 256 MB; a pipe works too)", N::File},
    kWorkspace};
constexpr Option kImportRequestOptions[] = {
    {"--name", "<name>", "the new request's name"},
    {"--file", "<file>", "a file holding a curl command line", N::File},
    {"--collection", "<name>", "the collection (default: Requests)"},
    kWorkspace,
};
constexpr Option kFindRequestOptions[] = {
    {"--name", "<name>", "the request's name, ignoring case", N::RequestName}, kWorkspace};
// --name and --path are two ways to pick a request and complete from different sources. The table
// has no means of saying that options exclude each other, so that rule cannot be read from here.
constexpr Option kRunRequestOptions[] = {
    {"--name", "<name>", "run the request with this name", N::RequestName},
    {"--path", "<collection/folder/request>", "run the request at this full path", N::RequestPath},
    {"--env", "<env>", "the environment (default: the default one)", N::Environment},
    kBody,
    kHeader,
    kWorkspace,
    {"--run-remote", "", "let the service send the request"},
    {"--trace", "", "print the exchange, secrets masked as ***"},
};
// "list" and "find" share one option list; they differ in that "find" also takes an operand.
constexpr Subcommand kCollectionCommands[] = {
    {"list", "list collections as a tree", kCollectionWorkspaceOnly},
    {"create", "create a collection", kCollectionCreateOptions},
    {"add-folder", "add a folder path", kAddFolderOptions},
    {"add-request", "add a request", kAddRequestOptions},
    {"delete", "delete the requests under a path", kDeleteOptions},
    {"rename", "rename a collection", kCollectionRenameOptions},
    {"import", "import a collection file", kImportOptions},
    {"import-request", "import a request from a curl command line", kImportRequestOptions},
    {"find-request", "print the full path of each request with this name", kFindRequestOptions},
    {"find", "find requests whose path contains the query, ignoring case", kCollectionWorkspaceOnly,
     "<query>"},
    {"run-request", "run a request, locally unless --run-remote is given", kRunRequestOptions},
};

constexpr Option kEnvironmentWorkspaceOnly[] = {kWorkspace};
constexpr Option kEnvironmentCreateOptions[] = {{"--name", "<name>", "the environment's name"},
                                                kWorkspace};
constexpr Option kEnvironmentName{"--env", "<name>", "the environment", N::Environment};
constexpr Option kKey{"--key", "<key>", "the variable's name"};
// --password is a plain switch here, shown by its empty value text, whereas the login option of
// the same name takes the password as its value.
constexpr Option kSaveOptions[] = {
    kEnvironmentName,
    kKey,
    {"--value", "<value>", "the variable's value"},
    {"--password", "", "keep the value secret: masked in traces and listings"},
    kWorkspace,
};
constexpr Option kListKeyOptions[] = {kEnvironmentName, kWorkspace};
constexpr Option kGetValueOptions[] = {kEnvironmentName, kKey, kWorkspace};
constexpr Subcommand kEnvironmentCommands[] = {
    {"list", "list environments", kEnvironmentWorkspaceOnly},
    {"create", "create an environment", kEnvironmentCreateOptions},
    {"save", "save a variable into an environment", kSaveOptions},
    {"list-key", "list the variable names of an environment", kListKeyOptions},
    {"get-value", "print a variable's value", kGetValueOptions},
};
constexpr Option kEnvironmentOptions[] = {
    {"--use", "<name>", "make this environment the default for run-request", N::Environment},
    {"--unset-default", "", "clear the default environment"},
};

// Holds the same words as kCompletionCommands below, which adds the help lines. A new shell has to
// go into both, since completionShells returns this list while the group shows the other.
constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell"};
constexpr Subcommand kCompletionCommands[] = {
    {"bash", "print the completion script for bash"},
    {"zsh", "print the completion script for zsh"},
    {"fish", "print the completion script for fish"},
    {"powershell", "print the completion script for PowerShell"},
};

// The third member is the subcommands and the fourth the options, so "login", which has only
// options, passes {} for the third. The order of the entries is the order in which commandTable
// hands them out.
constexpr Group kGroups[] = {
    {"help", "show the help text"},
    {"version", "print the program's version"},
    {"cleanup", "remove the local configuration"},
    {"login", "log in and store the token", {}, kLoginOptions},
    {"team", "manage teams", kTeamCommands},
    {"workspace", "manage workspaces and the default workspace", kWorkspaceCommands,
     kWorkspaceOptions},
    {"collection", "manage and run saved requests", kCollectionCommands},
    {"environment", "manage environments and the default environment", kEnvironmentCommands,
     kEnvironmentOptions},
    {"completion", "print a shell completion script", kCompletionCommands},
};

}  // namespace

std::span<const Group> commandTable() {
  return kGroups;
}

// The match is exact and respects case: "team" is found, while "Team" and "te" give nullptr. The
// pointer refers to the table entry itself, so the caller must not free it.
const Group* findGroup(std::string_view word) {
  for (const Group& g : kGroups) {
    if (g.word == word) return &g;
  }
  return nullptr;
}

// A group without subcommands, such as "login", has an empty span, so the loop does not run and
// the result is nullptr. The pointer leads into the subcommand array and not into group, so it
// does not depend on how long group lives.
const Subcommand* findSubcommand(const Group& group, std::string_view word) {
  for (const Subcommand& s : group.subcommands) {
    if (s.word == word) return &s;
  }
  return nullptr;
}

std::span<const std::string_view> completionShells() {
  return kShells;
}

}  // namespace kelvast::app
