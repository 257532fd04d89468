// Colour for the trace on a terminal. The colourer reads the finished report as it is written,
// after every mask, and puts escape sequences between its characters without changing one:
// titles bold, header names dimmed, the status by its class, `***` in reverse video and JSON
// bodies highlighted token by token, their punctuation left plain. A large JSON body costs most
// in that walk, so the masker can write it coloured the same way, and its lines pass unread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "colour.h"
#include "report/secret_values.h"

namespace kelvast::report {

class TraceColourer {
 public:
  using Sink = std::function<void(std::string_view)>;

  // What the colourer knows at the start of a line of a JSON body: the arrays and objects open
  // around it (outermost first, true for an object), and whether a string there is a name.
  struct JSONLineState {
    std::vector<bool> containers;
    bool expectKey = false;
    bool operator==(const JSONLineState&) const = default;
  };

  explicit TraceColourer(Sink sink);
  TraceColourer(const TraceColourer&) = delete;
  TraceColourer& operator=(const TraceColourer&) = delete;

  // Whether the next body section that has not been reached yet holds one JSON value (then it is
  // highlighted) or text (then only its masks are). Call once per body, in report order.
  void nextBody(bool isJSON);

  void write(std::string_view text);
  // Passes on whole lines of a body that already carry their colour (the masker writes a JSON
  // body so), without reading them. Only at the start of a line, after its section's label.
  void writeColoured(std::string_view lines);
  // At the start of a line of a JSON body: goes on from there as if the lines before had been
  // read and left it in state (lines passed by writeColoured leave it as it was).
  void resumeJSONLine(const JSONLineState& state);
  JSONLineState jsonLineState() const { return {containers_, expectKey_}; }
  // Colours one line of a JSON body (without its line feed) from state, for the state after it.
  JSONLineState afterJSONLine(const JSONLineState& state, std::string_view line);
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
  // The rest of a string from p, to just after its closing quote; where the piece ends first,
  // token_ says how to go on.
  const char* jsonString(const char* p, const char* end);
  // A run of '*' from p: three or more show as the mask. Returns where the run ends.
  const char* stars(const char* p, const char* end, colour::Style after);
  void endLine(const char* at);
  void colourStructuralLine();
  static void appendMasked(std::string& out, std::string_view value, colour::Style base);
  void setStyle(colour::Style style, const char* at);
  void put(const char* bytes, size_t length);
  void putStyle(colour::Style style);
  // For the rare pieces (titles, held stars): makes room first.
  void append(std::string_view bytes);
  void makeRoom(size_t bytes);
  void flushIfFull();

  Sink sink_;
  // The coloured text not yet passed on: buffer_[0, used_). Written through raw copies, with
  // room made before each piece for the most it can grow to.
  std::string buffer_;
  size_t used_ = 0;
  const char* run_ = nullptr;  // start of the bytes of the current piece not yet copied out
  const char* end_ = nullptr;  // end of the current piece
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

// Whether the masker may colour a JSON body before the secret-value mask has looked at it: true
// when no escape sequence can split a spelling of a secret, so that the coloured body holds a
// spelling wherever the plain body does (it is then searched, and printed only when it holds
// none).
bool spellingsSurviveColour(const SecretValues& secrets);

// The colourer's state at the line of an indented JSON body (as the masker writes it, coloured or
// not) that starts at to, from state, its state at an earlier line that starts at from: read
// from how the lines between begin and end, not token by token.
TraceColourer::JSONLineState jsonStateAtLine(std::string_view body, size_t from,
                                             TraceColourer::JSONLineState state, size_t to);

}  // namespace kelvast::report
