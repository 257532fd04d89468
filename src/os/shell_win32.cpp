/*
 * Builds one quoted PowerShell word out of literal and variable pieces. A first pass over the
 * pieces picks the quoting for the whole word: single quotes when there is no variable, double
 * quotes otherwise, since only those expand one.
 */
#include "os/shell.h"

namespace kelvast::os {

std::string shellWord(std::span<const WordPiece> pieces) {
  bool references = false;
  for (const WordPiece& piece : pieces)
    references = references || piece.variable;
  std::string out;
  // PowerShell takes the typographic quotes (U+2018 to U+201E) for ASCII ones, so each is
  // doubled as the ASCII one would be.
  auto isQuoteAt = [](std::string_view text, size_t i, bool doubleQuotes) {
    // These quotes take three bytes in UTF-8, E2 80 and a last byte; the bound on i keeps the read
    // inside the piece.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
      unsigned char last = static_cast<unsigned char>(text[i + 2]);
      return doubleQuotes ? (last >= 0x9C && last <= 0x9E) : (last >= 0x98 && last <= 0x9B);
    }
    return false;
  };
  if (!references) {
    out.push_back('\'');
    for (const WordPiece& piece : pieces) {
      for (size_t i = 0; i < piece.text.size(); ++i) {
        if (piece.text[i] == '\'') {
          out.append("''");
        } else if (isQuoteAt(piece.text, i, false)) {
          out.append(piece.text.substr(i, 3)).append(piece.text.substr(i, 3));
          i += 2;
        } else {
          out.push_back(piece.text[i]);
        }
      }
    }
    out.push_back('\'');
    return out;
  }
  out.push_back('"');
  for (const WordPiece& piece : pieces) {
    if (piece.variable) {
      // The braces end the name, so a literal "x" after variable A gives ${env:A}x, not a variable
      // named Ax.
      out.append("${env:").append(piece.text).append("}");
      continue;
    }
    for (size_t i = 0; i < piece.text.size(); ++i) {
      char c = piece.text[i];
      if (isQuoteAt(piece.text, i, true)) {
        // Inside double quotes a backtick escapes the character, so nothing is doubled here.
        out.push_back('`');
        out.append(piece.text.substr(i, 3));
        i += 2;
        continue;
      }
      if (c == '"' || c == '`' || c == '$') out.push_back('`');
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string_view curlProgram() {
  return "curl.exe";
}

}  // namespace kelvast::os
