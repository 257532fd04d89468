#include "cli/waiting_line.h"

#include "console.h"
#include "os/interrupt.h"
#include "text/control_chars.h"

namespace kelvast::cli {
namespace {

constexpr std::chrono::milliseconds kQuietFor{1000};
constexpr std::string_view kEllipsis = "\u2026";

// UTF-8 continuation bytes look like 10xxxxxx, so counting the other bytes counts characters: the
// three-byte ellipsis counts as one.
bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

size_t widthOf(std::string_view text) {
  size_t width = 0;
  for (char c : text)
    if (!isContinuation(c)) ++width;
  return width;
}

// The first count characters of text.
std::string_view firstChars(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    // seen advances on first bytes only, so the cut falls between characters, never inside one.
    if (!isContinuation(text[at]) && seen++ == count) break;
  }
  return text.substr(0, at);
}

}  // namespace

WaitingLine::WaitingLine(std::string what)
    : enabled_(console::errIsTerminal()),
      // An address from the service or a file must not move the cursor while it is shown.
      what_(text::hasControls(what) ? text::escapeControls(what) : std::move(what)),
      start_(std::chrono::steady_clock::now()) {}

WaitingLine::~WaitingLine() {
  erase();
}

std::function<void()> WaitingLine::callback() {
  // Without a terminal tick() never runs, so shownWidth_ stays 0 and erase() writes nothing.
  if (!enabled_) return {};
  return [this] { tick(); };
}

std::string WaitingLine::text(std::string_view what, std::chrono::milliseconds elapsed,
                              int columns) {
  long long tenths = elapsed.count() / 100;
  std::string time = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  std::string head = "waiting for ";
  std::string tail = " " + std::string(kEllipsis) + " " + time;
  size_t room = columns > 0 ? static_cast<size_t>(columns) - 1 : SIZE_MAX;
  size_t fixed = widthOf(head) + widthOf(tail);
  if (columns > 0 && fixed + widthOf(what) > room) {
    // With 40 columns and 3.2 s, room is 39 and fixed is 12 + 8 = 20, so a long what keeps 18
    // characters plus the ellipsis. When not even one character would fit, what is left out and
    // the rest is cut to room.
    if (fixed + 1 < room) {
      return head + std::string(firstChars(what, room - fixed - 1)) + std::string(kEllipsis) + tail;
    }
    return std::string(firstChars(head + tail, room));
  }
  return head + std::string(what) + tail;
}

void WaitingLine::tick() {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  if (elapsed < kQuietFor) return;
  long long tenths = elapsed.count() / 100;
  if (tenths == shownTenths_) return;
  shownTenths_ = tenths;
  std::string line = text(what_, elapsed, console::errColumns());
  size_t width = widthOf(line);
  std::string out = "\r" + line;
  if (width < shownWidth_) out.append(shownWidth_ - width, ' ');
  shownWidth_ = std::max(width, shownWidth_);
  // Known before it is drawn, so Ctrl-C in the middle of drawing still erases all of it.
  os::setLineToErase(shownWidth_);
  console::err(out);
}

void WaitingLine::erase() {
  if (shownWidth_ == 0) return;
  // Spaces rather than an erase sequence: every terminal and console knows them.
  std::string out = "\r";
  out.append(shownWidth_, ' ');
  out.push_back('\r');
  console::err(out);
  os::setLineToErase(0);
  shownWidth_ = 0;
}

}  // namespace kelvast::cli
