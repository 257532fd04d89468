// Control characters made visible. Text from the service, a target server or a file reaches a
// terminal only through these, so a name or a header cannot move the cursor, set the window's
// title or draw lines that were never sent.
#pragma once

#include <string>
#include <string_view>

namespace kelvast::text {

enum class ControlEscape {
  All,   // every control character is escaped (names, header values, URLs, messages)
  Body,  // line feed, tab and a CR directly before a line feed stay: a body keeps its lines
};

// C0 controls and DEL as \xNN (\r, \t and \n for those three), C1 controls (U+0080 to U+009F,
// encoded in UTF-8) as \u00NN; everything else, invalid UTF-8 included, is copied unchanged.
std::string escapeControls(std::string_view s, ControlEscape mode = ControlEscape::All);

// True when s holds a character escapeControls(s, ControlEscape::All) would change.
bool hasControls(std::string_view s);

}  // namespace kelvast::text
