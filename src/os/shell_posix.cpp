#include "os/shell.h"

namespace kelvast::os {

std::string shellWord(std::span<const WordPiece> pieces) {
  bool references = false;
  for (const WordPiece& piece : pieces)
    references = references || piece.variable;
  std::string out;
  if (!references) {
    // Inside single quotes nothing is special but the quote itself.
    out.push_back('\'');
    for (const WordPiece& piece : pieces) {
      for (char c : piece.text) {
        if (c == '\'') {
          out.append("'\\''");
        } else {
          out.push_back(c);
        }
      }
    }
    out.push_back('\'');
    return out;
  }
  // Double quotes let the references expand; '!' is left outside them, where an interactive
  // shell would not take it for its history.
  out.push_back('"');
  for (const WordPiece& piece : pieces) {
    if (piece.variable) {
      out.append("${").append(piece.text).append("}");
      continue;
    }
    for (char c : piece.text) {
      if (c == '!') {
        out.append("\"'!'\"");
        continue;
      }
      if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string_view curlProgram() {
  return "curl";
}

}  // namespace kelvast::os
