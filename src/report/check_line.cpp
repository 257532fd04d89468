#include "report/check_line.h"

#include "text/control_chars.h"
#include "text/unicode.h"

namespace kelvast::report {

namespace {

// A body compared whole can be megabytes; the line shows its start, which is where a reader
// looks first, and the size of the rest.
constexpr size_t kMaxActualBytes = 1000;

std::string cut(std::string text) {
  if (text.size() <= kMaxActualBytes) return text;
  size_t end = kMaxActualBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  size_t rest = text.size() - end;
  text.resize(end);
  text += "... (" + std::to_string(rest) + " more bytes)";
  return text;
}

}  // namespace

std::string checkFailureLine(const checks::Verdict& verdict, const SecretValues& secrets) {
  // Masked before it is cut, so that a cut never leaves the start of a secret in view.
  std::string actual = verdict.actual ? cut(secrets.mask(*verdict.actual)) : "none";
  return "check failed: " + secrets.mask(text::escapeControls(verdict.expression)) + " (actual " +
         actual + ")";
}

}  // namespace kelvast::report
