// Masking a JSON body without building a value tree: the text is read and written straight into
// the result, line by line; members come out sorted by name because each small object's members
// are reordered in place, and only when they arrived out of order, while a large object's are
// read in the order a survey of the text found beforehand. The result is the same as reading the
// body into a json::Value, masking it and writing it indented, at a fraction of the memory, and
// at any depth of nesting (the value tree refuses the deepest).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvast::report {

// The masked, indented form of text holding exactly one JSON value (surrounding white space
// allowed); none when the text is not such a value. Coloured, it carries the escape sequences
// that report::TraceColourer would add to it as a trace's body, at no extra pass over the text.
std::optional<std::string> maskJSONText(std::string_view text, bool coloured = false);

// The same with the indentation of every line left out. Indented, N levels of nesting take about
// N² bytes, however short the text; this form grows with the text, and JSONLineIndenter puts the
// indentation back a few lines at a time as they are printed.
std::optional<std::string> maskJSONLines(std::string_view text, bool coloured = false);

struct MaskingPlan;

// The sizes a JSONLinesMasker works with: objects of at least largeObject bytes of text are put
// in order before they are written (smaller ones are reordered in the written text, which is
// held until they end), and the written lines are handed on about window bytes at a time. Small
// sizes take small texts down the roads of large ones, for tests.
struct JSONMaskingSizes {
  size_t largeObject = size_t{64} << 10;
  size_t window = size_t{64} << 10;
};

// A body masked as maskJSONLines masks it, handed on a window of lines at a time, so that the
// masked body is never held whole. The text is read once when the masker is made, to know that it
// is one JSON value (nothing is handed on otherwise) and in which order the members of its large
// objects go.
class JSONLinesMasker {
 public:
  explicit JSONLinesMasker(std::string_view text, bool coloured = false,
                           JSONMaskingSizes sizes = {});
  JSONLinesMasker(const JSONLinesMasker&) = delete;
  JSONLinesMasker& operator=(const JSONLinesMasker&) = delete;
  ~JSONLinesMasker();

  bool isJSON() const { return plan_ != nullptr; }
  // Calls lines with maskJSONLines' text in pieces of whole lines, about a window each (a line
  // goes whole, however long); a piece leaves out the line feed after its last line, so the pieces
  // joined by line feeds are that text. Nothing when the text is no JSON value.
  void write(const std::function<void(std::string_view)>& lines) const;

 private:
  std::string_view text_;
  bool coloured_;
  size_t window_;
  std::unique_ptr<MaskingPlan> plan_;
};

// Hands out the lines of maskJSONLines' form indented. A line's depth follows from the lines
// around it: one more than the line before when that one ends by opening an array or object,
// one less when the line starts by closing one.
class JSONLineIndenter {
 public:
  explicit JSONLineIndenter(std::string_view lines) : lines_(lines) {}
  // Lines that follow others (pieces of a JSONLinesMasker), the first at the depth the lines
  // before left.
  JSONLineIndenter(std::string_view lines, size_t depth) : lines_(lines), depth_(depth) {}

  bool done() const { return at_ > lines_.size(); }
  // The depth of the line after the last one handed out.
  size_t depth() const { return depth_; }
  // Appends the next lines, each as prefix, its indentation, the line and a line feed, until out
  // holds at least until bytes or the lines are done. A line goes whole, however long.
  void appendTo(std::string& out, std::string_view prefix, size_t until);

 private:
  std::string_view lines_;
  size_t at_ = 0;  // where the next line starts
  size_t depth_ = 0;
};

// The whole indented form of maskJSONLines' lines, as maskJSONText returns it.
std::string indentJSONLines(std::string_view lines);

}  // namespace kelvast::report
