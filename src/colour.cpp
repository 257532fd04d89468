#include "colour.h"

#include <cstdlib>

namespace kelvast::colour {

Settings fromEnvironment() {
  auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  return Settings{get("NO_COLOR"), get("CLICOLOR_FORCE"), get("TERM")};
}

bool decide(const Settings& settings, Terminal terminal) {
  if (!settings.noColor.empty()) return false;
  // A console that cannot take the sequences would show them as garbage, forced or not.
  if (terminal == Terminal::Incapable) return false;
  if (!settings.cliColorForce.empty() && settings.cliColorForce != "0") return true;
  if (settings.term == "dumb") return false;
  return terminal == Terminal::Capable;
}

std::string_view sequence(Style style) {
  switch (style) {
    case Style::Plain:
      return "\x1b[0m";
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
    case Style::Punctuation:
      return "\x1b[0;2m";
    case Style::Success:
      return "\x1b[0;32m";
    case Style::Redirect:
      return "\x1b[0;36m";
    case Style::ClientError:
      return "\x1b[0;33m";
    case Style::Failure:
      return "\x1b[0;31m";
  }
  return "\x1b[0m";
}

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

}  // namespace kelvast::colour
