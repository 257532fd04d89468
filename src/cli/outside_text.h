// Text that came from outside (the service, a target server, a file) on its way to the user. On
// a terminal its control characters are shown escaped, so a name cannot set the window's title or
// clear the screen; in a pipe or a file the bytes go on exactly as they came.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelvast::cli {

// text as standard output shows it.
std::string forOut(std::string_view text);

// text as standard error shows it.
std::string forErr(std::string_view text);

// Writes a body to standard output: on a terminal its line feeds, tabs and the CR of each CR LF
// stay and every other control character is escaped. The body is passed on in pieces, never
// copied whole.
void writeBody(std::string_view body);
// The same through write, escaping as a terminal needs when escapeControls is set.
void writeBody(std::string_view body, bool escapeControls,
               const std::function<void(std::string_view)>& write);

}  // namespace kelvast::cli
