// The commands as data: groups, their subcommands and options, with one line of help each, the
// handler each subcommand runs and how its options are scanned. Dispatch, the completion
// scripts, the hidden completion entry point and the manual page are all made from this table;
// a unit test holds it to the help texts, so neither can drift from the other, and holds every
// handler to the options its entry declares.
#pragma once

#include <span>
#include <string_view>

#include "cli/options.h"
#include "commands/context.h"

namespace kelvast::app {

using cli::Kind;
using cli::Names;
using cli::Option;
using commands::Handler;

struct Subcommand {
  std::string_view word;
  std::string_view help;
  std::span<const Option> options = {};
  std::string_view operand = {};  // a trailing argument, e.g. "<query>"
  Handler handler = nullptr;
  // Older spellings the word is still accepted in ("listKey"); never offered or shown.
  std::span<const std::string_view> aliases = {};
  // Options of a sibling that this subcommand does not take, scanned so that their values are
  // not read as operands; given, the command fails with the name and the help ("--body applies
  // to run-request only"). Never offered or shown.
  std::span<const Option> refused = {};
};

// How the words after a group word reach a handler.
enum class Dispatch {
  // The group's handler takes them all, scanned against the group's options.
  Whole,
  // A subcommand word picks the handler, after the user's client is made; with group options,
  // a first word that starts with "-" is the group's own form and goes to the group's handler.
  Subcommand,
};

struct Group {
  std::string_view word;
  std::string_view help;
  std::span<const Subcommand> subcommands = {};
  // Options given straight after the group word, without a subcommand: login's forms and
  // `workspace --use <name>`.
  std::span<const Option> options = {};
  Dispatch dispatch = Dispatch::Whole;
  Handler handler = nullptr;
  // The group's help, printed when "-h" or "--help" is anywhere after the group word; a group
  // without one runs its handler whatever follows.
  std::string_view (*helpText)() = nullptr;
  // The option that names the workspace, settled before the subcommand is even looked at, so a
  // bad workspace hides every later complaint about the command line; null for none.
  const Option* workspace = nullptr;
};

// Every group word in the order the manual page lists them.
std::span<const Group> commandTable();

// The group with this word, or nullptr.
const Group* findGroup(std::string_view word);

// The subcommand of group with this word or one of its aliases, or nullptr.
const Subcommand* findSubcommand(const Group& group, std::string_view word);

// The shells `kelvast completion` writes a script for.
std::span<const std::string_view> completionShells();

}  // namespace kelvast::app
