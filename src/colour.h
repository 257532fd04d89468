// Colour on a terminal: whether to use it, and the escape sequences of the few styles the program
// shows. Every sequence is a Select Graphic Rendition, so text with the sequences taken out is
// exactly the text without colour.
#pragma once

#include <string>
#include <string_view>

#include "os/console.h"

namespace kelvast::colour {

// What a stream is connected to: a file or pipe, a terminal that takes escape sequences, or a
// console that would print them as text.
using Terminal = os::Terminal;

// The variables that decide, as found in the environment; an unset variable reads as empty.
struct Settings {
  std::string noColor;        // NO_COLOR: anything non-empty turns colour off, and wins
  std::string cliColorForce;  // CLICOLOR_FORCE: anything but empty or "0" forces it on
  std::string term;           // TERM: "dumb" turns it off
};

Settings fromEnvironment();

bool decide(const Settings& settings, Terminal terminal);

enum class Style : unsigned char {
  Plain,
  Title,
  HeaderName,
  Mask,
  Key,
  String,
  Number,
  Literal,
  Success,
  Redirect,
  ClientError,
  Failure,
};

inline constexpr int kStyleCount = 12;

// Sets the style from scratch, whatever came before.
std::string_view sequence(Style style);
// The same, shorter, for use only where the style before is plain: nothing to undo.
std::string_view sequenceFromPlain(Style style);
inline constexpr std::string_view kReset = "\x1b[m";

// Green for 2xx, cyan for 3xx, yellow for 4xx, red for anything else (5xx, no answer at all).
Style statusStyle(long long status);

// text between the style's sequence and a reset.
std::string paint(Style style, std::string_view text);

// text with every Select Graphic Rendition sequence taken out.
std::string withoutSequences(std::string_view text);

}  // namespace kelvast::colour
