/*
 * Decides from the environment and the kind of terminal whether output is coloured, and turns
 * styles into escape sequences. The decision is separate from the painting: paint and the sequence
 * functions never consult it, so a caller asks decide first. The sequences are defined once, in
 * sequence; the shorter forms are derived from them, and withoutSequences removes either form.
 */
#include "colour.h"

#include <array>

#include "os/files.h"

namespace kelvast::colour {

Settings fromEnvironment() {
  auto get = [](const char* name) { return os::environmentValue(name).value_or(""); };
  return Settings{get("NO_COLOR"), get("CLICOLOR_FORCE"), get("TERM")};
}

bool decide(const Settings& settings, Terminal terminal) {
  if (!settings.noColor.empty()) return false;
  // A console that cannot take the sequences would show them as garbage, forced or not.
  if (terminal == Terminal::Incapable) return false;
  // Tested before TERM and the terminal kind, so forcing colours a file or pipe too, even with
  // TERM=dumb.
  if (!settings.cliColorForce.empty() && settings.cliColorForce != "0") return true;
  if (settings.term == "dumb") return false;
  return terminal == Terminal::Capable;
}

std::string_view sequence(Style style) {
  switch (style) {
    case Style::Plain:
      return kReset;
    case Style::Title:
      return "\x1b[0;1m";
    case Style::HeaderName:
      return "\x1b[0;2m";
    case Style::Mask:
      // Reverse video reads as a blacked-out word on light and dark backgrounds alike.
      return "\x1b[0;7m";
    case Style::Key:
      return "\x1b[0;1;34m";
    case Style::String:
      return "\x1b[0;32m";
    case Style::Number:
      return "\x1b[0;36m";
    case Style::Literal:
      return "\x1b[0;35m";
    case Style::Success:
      return "\x1b[0;32m";
    case Style::Redirect:
      return "\x1b[0;36m";
    case Style::ClientError:
      return "\x1b[0;33m";
    case Style::Failure:
      return "\x1b[0;31m";
  }
  return kReset;
}

std::string_view sequenceFromPlain(Style style) {
  // The full sequence without its leading reset: "\x1b[0;32m" becomes "\x1b[32m".
  static const auto shortened = [] {
    // Built once, on the first call, and static because the returned views point into these
    // strings. kStyleCount must match the enumerators of Style, whose values are the indexes.
    std::array<std::string, kStyleCount> out;
    for (int i = 0; i < kStyleCount; ++i) {
      std::string_view full = sequence(static_cast<Style>(i));
      out[static_cast<size_t>(i)] =
          full.starts_with("\x1b[0;") ? "\x1b[" + std::string(full.substr(4)) : std::string(full);
    }
    return out;
  }();
  return shortened[static_cast<size_t>(style)];
}

// Informational codes fall through to Failure as well: 101 is red, just like 0.
Style statusStyle(long long status) {
  if (status >= 200 && status <= 299) return Style::Success;
  if (status >= 300 && status <= 399) return Style::Redirect;
  if (status >= 400 && status <= 499) return Style::ClientError;
  return Style::Failure;
}

std::string paint(Style style, std::string_view text) {
  std::string out;
  std::string_view start = sequence(style);
  out.reserve(start.size() + text.size() + kReset.size());
  out.append(start).append(text).append(kReset);
  return out;
}

std::string withoutSequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t esc = text.find('\x1b');
    out.append(text.substr(0, esc));
    if (esc == std::string_view::npos) break;
    size_t at = esc + 1;
    if (at < text.size() && text[at] == '[') {
      // For "\x1b[32mok" this finds the m at 4, and the text resumes at 5. In "\x1b[2K" it stops
      // at K, so only the escape byte is consumed here and "[2K" is copied as ordinary text.
      size_t m = text.find_first_not_of("0123456789;", at + 1);
      if (m != std::string_view::npos && text[m] == 'm') at = m + 1;
    }
    if (at == esc + 1) out.push_back('\x1b');  // not a sequence: kept as it is
    text.remove_prefix(at);
  }
  return out;
}

}  // namespace kelvast::colour
