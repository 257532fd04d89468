#include "report/trace_colour.h"

#include <algorithm>
#include <cstring>

namespace kelvast::report {
namespace {

using colour::Style;

constexpr size_t kFlushAt = size_t{64} * 1024;
// Pieces are coloured at most this many bytes at a time, so the room needed stays bounded.
constexpr size_t kSlice = size_t{16} * 1024;
// A byte can start at most one sequence, and no sequence is longer than this.
constexpr size_t kMaxSequence = 16;

// Every style's sequence, padded so that one fixed-size copy writes any of them: in full, which
// sets the style from scratch, and short, for a change from the plain style, which has nothing
// to undo. Most changes in a JSON body are from plain, so the short ones keep the report small.
struct Sequences {
  char bytes[2][colour::kStyleCount][kMaxSequence] = {};
  unsigned char length[2][colour::kStyleCount] = {};
  Sequences() {
    for (int i = 0; i < colour::kStyleCount; ++i) {
      std::string_view full = colour::sequence(static_cast<colour::Style>(i));
      std::string_view fromPlain = colour::sequenceFromPlain(static_cast<colour::Style>(i));
      std::memcpy(bytes[0][i], full.data(), full.size());
      length[0][i] = static_cast<unsigned char>(full.size());
      std::memcpy(bytes[1][i], fromPlain.data(), fromPlain.size());
      length[1][i] = static_cast<unsigned char>(fromPlain.size());
    }
  }
};
const Sequences kSequences;

// Bytes that end a run of plain string characters.
struct StringStops {
  bool stop[256] = {};
  constexpr StringStops() {
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
    stop[static_cast<unsigned char>('*')] = true;
    stop[static_cast<unsigned char>('\n')] = true;
  }
};
constexpr StringStops kStringStops;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isNumberChar(char c) {
  return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The status code after "Status: ", or -1.
long long statusOf(std::string_view line) {
  size_t at = line.find(':');
  if (at == std::string_view::npos) return -1;
  at = line.find_first_not_of(' ', at + 1);
  if (at == std::string_view::npos || !isDigit(line[at])) return -1;
  long long code = 0;
  for (; at < line.size() && isDigit(line[at]) && code < 100000; ++at)
    code = code * 10 + (line[at] - '0');
  return code;
}

}  // namespace

TraceColourer::TraceColourer(Sink sink) : sink_(std::move(sink)) {}

void TraceColourer::nextBody(bool isJSON) {
  pendingBodies_.push_back(isJSON);
}

void TraceColourer::write(std::string_view text) {
  while (!text.empty()) {
    size_t n = std::min(text.size(), kSlice);
    makeRoom(kSlice * (kMaxSequence + 1) + 2 * kMaxSequence);
    feed(text.data(), text.data() + n);
    text.remove_prefix(n);
    flushIfFull();
  }
}

void TraceColourer::writeColoured(std::string_view lines) {
  if (used_ > 0) {
    sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }
  if (!lines.empty()) sink_(lines);
}

void TraceColourer::resumeJSONLine(const JSONLineState& state) {
  mode_ = Mode::LineStart;
  spaces_ = 0;
  section_ = Section::Body;
  bodyIsJSON_ = true;
  token_ = Token::Between;
  containers_ = state.containers;
  expectKey_ = state.expectKey;
}

TraceColourer::JSONLineState TraceColourer::afterJSONLine(const JSONLineState& state,
                                                          std::string_view line) {
  resumeJSONLine(state);
  write("    ");
  write(line);
  write("\n");
  return jsonLineState();
}

void TraceColourer::makeRoom(size_t bytes) {
  if (buffer_.size() < used_ + bytes) buffer_.resize(used_ + bytes);
}

inline void TraceColourer::put(const char* bytes, size_t length) {
  // Most runs are a token or two: one fixed-size copy, where the piece has the bytes to read.
  if (length <= kMaxSequence && bytes + kMaxSequence <= end_) {
    std::memcpy(buffer_.data() + used_, bytes, kMaxSequence);
  } else {
    std::memcpy(buffer_.data() + used_, bytes, length);
  }
  used_ += length;
}

inline void TraceColourer::putStyle(Style style) {
  int from = style_ == Style::Plain ? 1 : 0;
  int i = static_cast<int>(style);
  std::memcpy(buffer_.data() + used_, kSequences.bytes[from][i], kMaxSequence);
  used_ += kSequences.length[from][i];
}

void TraceColourer::append(std::string_view bytes) {
  // The rest of the current slice still needs its room afterwards.
  makeRoom(bytes.size() + kSlice * (kMaxSequence + 1) + 2 * kMaxSequence);
  if (bytes.empty()) return;  // an empty view may hold no pointer, which memcpy must not see
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void TraceColourer::finish() {
  if (heldStars_ > 0) {
    if (heldStars_ >= 3) {
      append(std::string_view());  // makes room
      putStyle(Style::Mask);
      style_ = Style::Mask;
    }
    append(std::string(heldStars_, '*'));
    heldStars_ = 0;
  }
  if (mode_ == Mode::Structural) colourStructuralLine();
  if (style_ != Style::Plain) {
    append(colour::kReset);
    style_ = Style::Plain;
  }
  if (used_ > 0) sink_(std::string_view(buffer_.data(), used_));
  used_ = 0;
}

void TraceColourer::flushIfFull() {
  if (used_ >= kFlushAt) {
    sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }
}

inline void TraceColourer::setStyle(Style style, const char* at) {
  if (style == style_) return;
  put(run_, static_cast<size_t>(at - run_));
  putStyle(style);
  run_ = at;
  style_ = style;
}

void TraceColourer::endLine(const char* at) {
  // Every line ends plain, so a pager or a cut-off output never carries a colour further.
  setStyle(Style::Plain, at);
  mode_ = Mode::LineStart;
  spaces_ = 0;
  token_ = Token::Between;
}

void TraceColourer::feed(const char* p, const char* end) {
  run_ = p;
  end_ = end;
  if (heldStars_ > 0) {
    const char* q = p;
    while (q < end && *q == '*')
      ++q;
    if (q == end) {
      heldStars_ += static_cast<size_t>(q - p);
      run_ = end;
      return;
    }
    if (heldStars_ + static_cast<size_t>(q - p) >= 3) {
      append(std::string_view());  // makes room
      putStyle(Style::Mask);
      style_ = Style::Mask;
      append(std::string(heldStars_, '*'));
      setStyle(afterStars_, q);
    } else {
      append(std::string(heldStars_, '*'));
    }
    heldStars_ = 0;
    p = q;
  }
  while (p < end) {
    switch (mode_) {
      case Mode::LineStart:
        p = lineStart(p, end);
        break;
      case Mode::Structural:
        p = structural(p, end);
        break;
      case Mode::HeaderName:
        p = headerName(p, end);
        break;
      case Mode::Text:
        p = text(p, end);
        break;
      case Mode::Json:
        p = json(p, end);
        break;
    }
  }
  put(run_, static_cast<size_t>(end - run_));
  run_ = end;
}

const char* TraceColourer::lineStart(const char* p, const char* end) {
  while (p < end) {
    char c = *p;
    if (c == '\n') {
      ++p;
      spaces_ = 0;
      continue;
    }
    if (c != ' ') {
      // A title or a labelled line: short, and coloured whole once it is complete.
      put(run_, static_cast<size_t>(p - run_));
      run_ = p;
      line_.clear();
      mode_ = Mode::Structural;
      return p;
    }
    ++p;
    if (++spaces_ == 4) {
      if (section_ == Section::Headers) {
        setStyle(Style::HeaderName, p);
        mode_ = Mode::HeaderName;
      } else if (section_ == Section::Body && bodyIsJSON_) {
        mode_ = Mode::Json;
      } else {
        mode_ = Mode::Text;
      }
      return p;
    }
  }
  return end;
}

const char* TraceColourer::structural(const char* p, const char* end) {
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  if (nl == nullptr) {
    line_.append(p, static_cast<size_t>(end - p));
    run_ = end;
    return end;
  }
  line_.append(p, static_cast<size_t>(nl - p));
  colourStructuralLine();
  run_ = nl;
  mode_ = Mode::LineStart;
  spaces_ = 0;
  return nl + 1;
}

void TraceColourer::colourStructuralLine() {
  std::string out;
  std::swap(out, line_);
  std::string_view line = out;
  std::string coloured;
  if (spaces_ == 0) {
    if (!line.empty()) coloured = colour::paint(Style::Title, line);
    section_ = Section::Other;
  } else if (size_t colon = line.find(':'); colon == std::string_view::npos) {
    appendMasked(coloured, line, Style::Plain);
    section_ = Section::Other;
  } else {
    std::string_view label = line.substr(0, colon);
    if (label == "Status") {
      coloured = colour::paint(colour::statusStyle(statusOf(line)), line);
    } else {
      coloured = colour::paint(Style::Title, line.substr(0, colon + 1));
      appendMasked(coloured, line.substr(colon + 1), Style::Plain);
    }
    if (label == "Headers" || label == "Cookies") {
      section_ = Section::Headers;
    } else if (label == "Body") {
      section_ = Section::Body;
      bodyIsJSON_ = nextPending_ < pendingBodies_.size() && pendingBodies_[nextPending_++];
    } else {
      section_ = Section::Other;
    }
  }
  append(coloured);
  out.clear();
  line_ = std::move(out);  // keeps its capacity for the next line
}

void TraceColourer::appendMasked(std::string& out, std::string_view value, Style base) {
  // The URL line shows the mask percent-encoded.
  constexpr std::string_view kEncodedMask = "%2A%2A%2A";
  while (!value.empty()) {
    size_t stars = value.find("***");
    size_t encoded = value.find(kEncodedMask);
    size_t at = std::min(stars, encoded);
    if (at == std::string_view::npos) break;
    size_t length = kEncodedMask.size();
    if (at == stars) {
      length = 3;
      while (at + length < value.size() && value[at + length] == '*')
        ++length;
    }
    out.append(value.substr(0, at));
    out.append(colour::sequence(Style::Mask));
    out.append(value.substr(at, length));
    out.append(colour::sequence(base));
    value.remove_prefix(at + length);
  }
  out.append(value);
}

const char* TraceColourer::stars(const char* p, const char* end, Style after) {
  const char* q = p;
  while (q < end && *q == '*')
    ++q;
  if (q == end) {
    put(run_, static_cast<size_t>(p - run_));
    run_ = end;
    heldStars_ = static_cast<size_t>(q - p);
    afterStars_ = after;
    return end;
  }
  if (q - p >= 3) {
    setStyle(Style::Mask, p);
    setStyle(after, q);
  }
  return q;
}

const char* TraceColourer::headerName(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p == ':') {
      setStyle(Style::Plain, p + 1);
      mode_ = Mode::Text;
      return p + 1;
    }
    if (*p == '\n') {
      endLine(p);
      return p + 1;
    }
  }
  return end;
}

const char* TraceColourer::text(const char* p, const char* end) {
  while (p < end) {
    char c = *p;
    if (c == '\n') {
      endLine(p);
      return p + 1;
    }
    if (c == '*') {
      p = stars(p, end, Style::Plain);
    } else {
      ++p;
    }
  }
  return end;
}

const char* TraceColourer::jsonString(const char* p, const char* end) {
  while (true) {
    while (p < end && !kStringStops.stop[static_cast<unsigned char>(*p)])
      ++p;
    if (p == end) {
      token_ = Token::String;
      return end;
    }
    switch (*p) {
      case '"':
        token_ = Token::Between;
        return p + 1;
      case '\\':
        if (p + 1 == end) {
          token_ = Token::StringEscape;
          return end;
        }
        if (p[1] == '\n') {
          endLine(p + 1);
          return p + 2;
        }
        p += 2;
        break;
      case '*':
        p = stars(p, end, stringStyle_);
        break;
      default:  // a line feed: the string was cut short
        endLine(p);
        return p + 1;
    }
  }
}

const char* TraceColourer::json(const char* p, const char* end) {
  while (p < end) {
    switch (token_) {
      case Token::Between: {
        char c = *p;
        switch (c) {
          case ' ':
            // The indentation: many spaces in a row.
            do {
              ++p;
            } while (p < end && *p == ' ');
            break;
          case '\n':
            endLine(p);
            return p + 1;
          case '"':
            // Each token is read to its end here, not through another turn of the outer switch:
            // one jump through a table per token instead of two.
            setStyle(expectKey_ ? Style::Key : Style::String, p);
            stringStyle_ = style_;
            p = jsonString(p + 1, end);
            if (mode_ != Mode::Json) return p;
            break;
          case '{':
          case '[':
            setStyle(Style::Plain, p);
            containers_.push_back(c == '{');
            expectKey_ = c == '{';
            ++p;
            break;
          case '}':
          case ']':
            setStyle(Style::Plain, p);
            if (!containers_.empty()) containers_.pop_back();
            expectKey_ = false;
            ++p;
            break;
          case ',':
            setStyle(Style::Plain, p);
            expectKey_ = !containers_.empty() && containers_.back();
            ++p;
            break;
          case ':':
            setStyle(Style::Plain, p);
            expectKey_ = false;
            ++p;
            break;
          case '*':
            p = stars(p, end, Style::Plain);
            break;
          default:
            if (isDigit(c) || c == '-') {
              setStyle(Style::Number, p);
              ++p;
              while (p < end && isNumberChar(*p))
                ++p;
              if (p == end) token_ = Token::Number;
            } else if (isLetter(c)) {
              setStyle(Style::Literal, p);
              ++p;
              while (p < end && isLetter(*p))
                ++p;
              if (p == end) token_ = Token::Literal;
            } else {
              setStyle(Style::Plain, p);
              ++p;
            }
            break;
        }
        break;
      }
      case Token::String:
        p = jsonString(p, end);
        if (mode_ != Mode::Json) return p;
        break;
      case Token::StringEscape:
        if (*p == '\n') {
          endLine(p);
          return p + 1;
        }
        p = jsonString(p + 1, end);
        if (mode_ != Mode::Json) return p;
        break;
      case Token::Number:
        while (p < end && isNumberChar(*p))
          ++p;
        if (p < end) token_ = Token::Between;
        break;
      case Token::Literal:
        while (p < end && isLetter(*p))
          ++p;
        if (p < end) token_ = Token::Between;
        break;
    }
  }
  return end;
}

TraceColourer::JSONLineState jsonStateAtLine(std::string_view body, size_t from,
                                             TraceColourer::JSONLineState state, size_t to) {
  // An array or object that is not empty opens at the end of a line and closes at the start of
  // one; the tokens of a line come before its comma. Punctuation is never coloured.
  for (size_t at = from; at < to;) {
    size_t end = std::min(body.find('\n', at), body.size());
    size_t first = body.find_first_not_of(' ', at);
    if (first < end && (body[first] == '}' || body[first] == ']') && !state.containers.empty()) {
      state.containers.pop_back();
    }
    char last = end > at ? body[end - 1] : '\0';
    if (last == '{' || last == '[') state.containers.push_back(last == '{');
    state.expectKey =
        last == '{' || (last == ',' && !state.containers.empty() && state.containers.back());
    at = end + 1;
  }
  return state;
}

bool spellingsSurviveColour(const SecretValues& secrets) {
  // In a JSON body the sequences go only before a quote, before the punctuation or line end
  // that follows a token, on either side of a run of '*', and between a space and the first
  // character of a number or a literal (that space follows a colon or the indentation). So a
  // spelling with none of these characters, and a space only past its first character, never
  // spans a sequence's place: wherever the plain body holds it, the coloured one holds it too.
  // A spelling that the sequences make up where the plain body has none only sends the body
  // back to the plain road, so it needs no rule.
  constexpr std::string_view kNextToSequences = "\"\n,:[]{}*";
  return std::ranges::none_of(secrets.allSpellings(), [&](const std::string& spelling) {
    return spelling.starts_with(' ') ||
           spelling.find_first_of(kNextToSequences) != std::string::npos;
  });
}

}  // namespace kelvast::report
