#include "report/markup.h"

#include "text/unicode.h"

namespace kelvast::report {

void appendMarkupText(std::string& out, std::string_view raw, text::ControlEscape controls,
                      MarkupQuotes quotes) {
  const std::string s = text::escapeControls(raw, controls);
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    const text::Rune r = text::decodeRune(s, i);
    // escapeControls leaves only tab, line feed and CR; the check keeps any other C0 control
    // out even so, since XML 1.0 cannot hold one.
    const bool allowed = r.valid && r.cp != 0xFFFE && r.cp != 0xFFFF &&
                         (r.cp >= 0x20 || r.cp == '\t' || r.cp == '\n' || r.cp == '\r');
    if (!allowed) {
      out += "\xEF\xBF\xBD";
      i += r.width;
      continue;
    }
    switch (s[i]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes == MarkupQuotes::None ? "\"" : "&quot;";
        break;
      case '\'':
        out += quotes == MarkupQuotes::Both ? "&#39;" : "'";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out.append(s, i, r.width);
    }
    i += r.width;
  }
}

}  // namespace kelvast::report
