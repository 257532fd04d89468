// Declared options: how a command's options are described, and the options of one command line
// scanned against that description. A handler reads only the names its subcommand declares;
// asking for another is recorded, so a test can hold every handler to its declaration.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"

namespace kelvast::cli {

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

// How an option is scanned and read.
enum class Kind {
  // Takes the next word (or "=value"); the last occurrence wins.
  Value,
  // Scanned exactly as a value (so "--trace Users" takes "Users") and read as given when its
  // value is not empty; "--trace=" leaves it off.
  Flag,
  // Never takes the next word; "--name=value" still gives a value.
  Switch,
  // Scanned as a value, every occurrence kept in order.
  Repeatable,
};

struct Option {
  std::string_view name = {};   // "--name"
  std::string_view value = {};  // "<name>"; empty for an option that takes no value
  std::string_view help = {};
  Names names = Names::None;
  std::span<const std::string_view> choices = {};
  Kind kind = Kind::Value;
  // Older spellings, read in turn when the option itself is absent or blank.
  std::span<const std::string_view> aliases = {};
};

// The options of one command line, read through the declared names ("--name").
class Options {
 public:
  Options() = default;

  // The value as typed ("" when absent); an alias's when the option is absent or blank.
  std::string value(std::string_view name) const;
  // The value with Unicode white space removed at both ends, aliases read the same way.
  std::string trimmed(std::string_view name) const;
  // Whether a flag or switch was given: its value is not empty, whatever it says.
  bool present(std::string_view name) const;
  // Every occurrence of a repeatable option, in command-line order.
  std::vector<std::string> values(std::string_view name) const;
  // The first argument that is neither an option nor an option's value; "" when none.
  const std::string& operand() const { return operand_; }

  // The names asked for that the declaration does not hold, in the order asked.
  const std::vector<std::string>& undeclaredReads() const { return undeclared_; }

  // One line for each option on the command line that nothing declares, in the order typed:
  // "unknown option --evn ignored (did you mean --env?)". Without the "warning: " the caller
  // puts in front.
  const std::vector<std::string>& unknown() const { return unknown_; }

 private:
  friend Options scanOptions(std::span<const std::string> args, std::span<const Option> declared,
                             std::span<const Option> alsoKnown);

  // The declaration of name, or nullptr after recording the read.
  const Option* declared(std::string_view name) const;

  std::span<const Option> declared_;
  Flags flags_;
  std::map<std::string, std::vector<std::string>, std::less<>> repeated_;
  std::string operand_;
  std::vector<std::string> unknown_;
  mutable std::vector<std::string> undeclared_;
};

// Scans args as parseFlags does, with two differences that only declared options bring: a
// switch never takes the next word, and a repeatable option keeps every occurrence. Options
// that are not declared are scanned all the same and never read; each is listed in unknown()
// unless alsoKnown (options another scan of the same words reads) names it. "-h" and "--help"
// are never unknown: every command either shows its help for them or ignores them.
Options scanOptions(std::span<const std::string> args, std::span<const Option> declared,
                    std::span<const Option> alsoKnown = {});

// list split at ",", each piece trimmed, empty pieces dropped.
std::vector<std::string> splitList(std::string_view list);

}  // namespace kelvast::cli
