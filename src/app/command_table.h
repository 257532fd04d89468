// The commands as data: groups, their subcommands and options, with one line of help each. The
// completion scripts, the hidden completion entry point and the manual page are all made from
// this table; a unit test holds it to the help texts, so neither can drift from the other.
#pragma once

#include <span>
#include <string_view>

namespace kelvast::app {

// Where the values of an option (or of a subcommand's operand) come from when completing.
enum class Names {
  None,         // free text: nothing to offer
  File,         // a file name: left to the shell
  Choices,      // the option's fixed choices
  Workspace,    // the workspaces the user can see
  Environment,  // the environments of the workspace in effect
  RequestName,  // the names of the saved requests of the workspace in effect
  RequestPath,  // the full paths (collection/folder/name) of those requests
};

struct Option {
  std::string_view name;   // "--name"
  std::string_view value;  // "<name>"; empty for an option that takes no value
  std::string_view help;
  Names names = Names::None;
  std::span<const std::string_view> choices = {};
  bool repeatable = false;  // may be given more than once
};

struct Subcommand {
  std::string_view word;
  std::string_view help;
  std::span<const Option> options = {};
  std::string_view operand = {};  // a trailing argument, e.g. "<query>"
};

struct Group {
  std::string_view word;
  std::string_view help;
  std::span<const Subcommand> subcommands = {};
  // Options given straight after the group word, without a subcommand: login's forms and
  // `workspace --use <name>`.
  std::span<const Option> options = {};
};

// Every group word in the order the manual page lists them.
std::span<const Group> commandTable();

// The group with this word, or nullptr.
const Group* findGroup(std::string_view word);

// The subcommand of group with this word, or nullptr.
const Subcommand* findSubcommand(const Group& group, std::string_view word);

// The shells `kelvast completion` writes a script for.
std::span<const std::string_view> completionShells();

}  // namespace kelvast::app
