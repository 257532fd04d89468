#include "cli/outside_text.h"

#include "console.h"
#include "text/control_chars.h"

namespace kelvast::cli {
namespace {

constexpr size_t kPiece = size_t{64} << 10;

// Where a piece of text may end without parting what escapeControls reads together: the two
// bytes of a C1 control, or a CR from the line feed after it.
size_t pieceEnd(std::string_view text, size_t from) {
  size_t end = from + kPiece;
  if (end >= text.size()) return text.size();
  while (end < text.size() && (text[end - 1] == '\r' || text[end - 1] == '\xc2'))
    ++end;
  return end;
}

}  // namespace

std::string forOut(std::string_view text) {
  return console::outIsTerminal() ? text::escapeControls(text) : std::string(text);
}

std::string forErr(std::string_view text) {
  return console::errIsTerminal() ? text::escapeControls(text) : std::string(text);
}

void writeBody(std::string_view body) {
  writeBody(body, console::outIsTerminal(), [](std::string_view piece) { console::out(piece); });
}

void writeBody(std::string_view body, bool escapeControls,
               const std::function<void(std::string_view)>& write) {
  if (!escapeControls || !text::hasControls(body)) {
    write(body);
    return;
  }
  for (size_t at = 0; at < body.size();) {
    size_t end = pieceEnd(body, at);
    write(text::escapeControls(body.substr(at, end - at), text::ControlEscape::Body));
    at = end;
  }
}

}  // namespace kelvast::cli
