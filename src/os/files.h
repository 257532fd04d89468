// Files and folders by UTF-8 path: the configuration folder, reading, atomic replacing, private
// folders; and the environment as UTF-8.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace kelvast::os {

// An environment variable's value as UTF-8, or nullopt when it is not set. Windows' getenv
// answers in the ANSI code page, which loses what it cannot represent (a folder named "Zoë 日本").
std::optional<std::string> environmentValue(const char* name);

// Every environment variable whose name starts with prefix, as (the rest of the name, value) in
// UTF-8, in the order the environment lists them. Windows compares the prefix without regard to
// case, as it does every variable name.
std::vector<std::pair<std::string, std::string>> environmentWithPrefix(std::string_view prefix);

// The per-user configuration folder (absolute), or an error when it cannot be determined. On
// POSIX systems: $XDG_CONFIG_HOME, else $HOME/.config; a relative or empty value counts as unset.
Result<std::string> userConfigDir();

// Creates folder and missing parents with owner-only access; existing folders stay as they are.
Status createPrivateDirs(const std::string& folder);

// What readFile accepts at a path.
enum class FileKind {
  Any,      // a regular file, a pipe or a device: whatever can be read to its end
  Regular,  // a regular file only; anything else ("not a regular file") is refused unread
};

// Reads a whole file. Errors carry the file system's reason and name the path; missing is set
// when the failure is that the file does not exist. More than limit bytes is an error, found
// before more than limit + 1 bytes are read. FileKind::Regular never waits: a named pipe without
// a writer is refused at once rather than opened.
Result<std::string> readFile(const std::string& path, bool* missing = nullptr,
                             size_t limit = std::numeric_limits<size_t>::max(),
                             FileKind kind = FileKind::Any);

// Replaces the file at path with content as one step: a reader sees the old or the new content,
// never a partial one. A new file is owner-only; an existing file keeps its permissions and, when
// root replaces it, its owner. A symbolic link at path has its target replaced, if the link and
// the target share an owner. A file that may not be written, or that has no write permission at
// all (even when root saves), is refused as a write would be; in a folder where no temporary file
// can be made, the file is rewritten in place instead. The temporary file gets a random name that
// no file has yet; temporary files that killed saves left beside the file are removed once they
// are ten minutes old. An error names the file whose call failed, both files for the rename.
Status replaceFile(const std::string& path, std::string_view content);

// Takes the lock that path names by creating it, only when no file is there yet: several
// processes that write one file take turns through it. While another holder has it, tries again
// every few milliseconds for up to waitMs, then gives up with an error naming the file (one a
// killed holder left stays until someone removes it: only its holder can tell it is stale).
Status acquireLockFile(const std::string& path, int waitMs);

// Gives the lock back: removes the file acquireLockFile created.
void releaseLockFile(const std::string& path);

}  // namespace kelvast::os
