// Writing a command line for the platform's usual shell to read back: POSIX sh on POSIX systems,
// PowerShell on Windows, where cmd.exe's rules leave no safe way to quote every byte.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvast::os {

// A piece of one word: text taken literally, or a reference to an environment variable whose
// value the shell puts in its place.
struct WordPiece {
  std::string_view text;
  bool variable = false;  // text is the variable's name: letters, digits and '_' only
};

// The pieces as one quoted word: the shell reads back exactly the text, each reference replaced
// by its variable's value.
std::string shellWord(std::span<const WordPiece> pieces);

// The name under which the shell runs curl (PowerShell's "curl" is a different command).
std::string_view curlProgram();

}  // namespace kelvast::os
