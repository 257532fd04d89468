// Shell completion: the scripts `kelvast completion <shell>` prints, and the hidden entry point
// they call, `kelvast __complete <n> <word>…`, which prints the candidates for the word after the
// first n (the partial word under the cursor, empty when absent), one per line.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/transport.h"
#include "app/command_table.h"

namespace kelvast::app {

// The word that starts the hidden entry point, and the option after it that asks for each
// candidate's line of help after a tab.
inline constexpr std::string_view kCompleteWord = "__complete";
inline constexpr std::string_view kDescribedWord = "--described";

// The overall bound on asking the service for names.
inline constexpr std::chrono::milliseconds kNameLookupLimit{2000};

// The script for shell ("bash", "zsh", "fish" or "powershell"), or nullopt for another word.
std::optional<std::string> completionScript(std::string_view shell);

// The help text of the completion group, in the layout of the other groups' texts.
std::string_view completionHelpText();

// Looks names up: which kind, and the workspace the command line named (empty: the default).
// Any failure gives an empty list.
using NameSource = std::function<std::vector<std::string>(Names kind, std::string_view workspace)>;

// The candidates for the word after `before`, starting with `current`, in table order.
std::vector<std::string> completionCandidates(std::span<const std::string> before,
                                              std::string_view current, const NameSource& names);

// Names from the service of the configuration on disk, through transport; every exchange of the
// source shares one deadline, kNameLookupLimit from now.
NameSource serviceNames(std::shared_ptr<api::Transport> transport);

// The hidden entry point: args are the arguments after "__complete". Prints the candidates and
// returns the exit status, always 0: a shell must never show an error while the user types.
int runComplete(std::span<const std::string> args, std::shared_ptr<api::Transport> transport);

}  // namespace kelvast::app
