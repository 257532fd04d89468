// Colour for the trace on a terminal. The colourer reads the finished report as it is written,
// after every mask, and puts escape sequences between its characters without changing one:
// titles bold, header names dimmed, the status by its class, `***` in reverse video and JSON
// bodies highlighted token by token.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "colour.h"

namespace kelvast::exec {

class TraceColourer {
 public:
  using Sink = std::function<void(std::string_view)>;

  explicit TraceColourer(Sink sink);
  TraceColourer(const TraceColourer&) = delete;
  TraceColourer& operator=(const TraceColourer&) = delete;

  // Whether the next body section that has not been reached yet holds one JSON value (then it is
  // highlighted) or text (then only its masks are). Call once per body, in report order.
  void nextBody(bool isJSON);

  void write(std::string_view text);
  // Passes on the rest, back in the plain style; call once, after the last write.
  void finish();

 private:
  enum class Mode : unsigned char { LineStart, Structural, HeaderName, Text, Json };
  enum class Section : unsigned char { Other, Headers, Body };
  enum class Token : unsigned char { Between, String, StringEscape, Number, Literal };

  void feed(const char* p, const char* end);
  const char* lineStart(const char* p, const char* end);
  const char* structural(const char* p, const char* end);
  const char* headerName(const char* p, const char* end);
  const char* text(const char* p, const char* end);
  const char* json(const char* p, const char* end);
  // A run of '*' from p: three or more show as the mask. Returns where the run ends.
  const char* stars(const char* p, const char* end, colour::Style after);
  void endLine(const char* at);
  void colourStructuralLine();
  void appendMasked(std::string_view value, colour::Style base);
  void setStyle(colour::Style style, const char* at);
  void flushIfFull();

  Sink sink_;
  std::string out_;
  const char* run_ = nullptr;  // start of the bytes of the current piece not yet copied to out_
  colour::Style style_ = colour::Style::Plain;

  Mode mode_ = Mode::LineStart;
  int spaces_ = 0;
  std::string line_;  // a line that is neither a header nor a body line, gathered whole
  Section section_ = Section::Other;
  bool bodyIsJSON_ = false;
  std::vector<bool> pendingBodies_;
  size_t nextPending_ = 0;

  // Stars at the end of the last piece, not written yet: they may begin a mask.
  size_t heldStars_ = 0;
  colour::Style afterStars_ = colour::Style::Plain;

  Token token_ = Token::Between;
  colour::Style stringStyle_ = colour::Style::String;
  bool expectKey_ = false;
  std::vector<bool> containers_;  // open arrays (false) and objects (true)
};

}  // namespace kelvast::exec
