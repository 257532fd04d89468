// Text from outside as XML or HTML character data. The JUnit and HTML reports share it, so a
// name, a message or a trace shows the same in both and cannot close an element of either.
#pragma once

#include <string>
#include <string_view>

#include "text/control_chars.h"

namespace kelvast::report {

// Which quotes become references besides & < and >: none in XML's element content, the one
// that delimits XML's attribute values, both in HTML, where the text may land in either.
enum class MarkupQuotes : unsigned char { None, Double, Both };

// Appends raw as markup text: control characters made visible (text::escapeControls with
// controls; a kept CR as &#13;, so no reader turns CR LF into LF), invalid UTF-8 and the
// noncharacters U+FFFE and U+FFFF (which XML 1.0 cannot hold) as U+FFFD, & < > and the chosen
// quotes as references.
void appendMarkupText(std::string& out, std::string_view raw, text::ControlEscape controls,
                      MarkupQuotes quotes);

}  // namespace kelvast::report
