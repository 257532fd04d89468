#include "report/masked_json.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour.h"
#include "json/reader.h"
#include "json/writer.h"
#include "os/memory.h"
#include "report/masking.h"
#include "text/unicode.h"

#if defined(__GNUC__)
#define KELVAST_INLINE inline __attribute__((always_inline))
#define KELVAST_NOINLINE __attribute__((noinline))
#else
#define KELVAST_INLINE inline
#define KELVAST_NOINLINE
#endif

namespace kelvast::report {
namespace {

// Bytes that read and write as themselves inside a JSON string: printable ASCII but the quote,
// the backslash and the three characters the writer escapes for HTML.
struct PlainTable {
  bool plain[256];
  bool plainNoStar[256];
  constexpr PlainTable() : plain(), plainNoStar() {
    for (int c = 0x20; c < 0x80; ++c) {
      plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
      plainNoStar[c] = plain[c] && c != '*';
    }
  }
};
constexpr PlainTable kPlain;

// The first byte at or after p that is not plain (or, with kStopAtStar, is '*'); end when there
// is none.
template <bool kStopAtStar = false>
KELVAST_INLINE const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i star = _mm_set1_epi8('*');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed comparison catches the controls and every byte from 0x80 up in one go.
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, quote)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, lt)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
    if constexpr (kStopAtStar) special = _mm_or_si128(special, _mm_cmpeq_epi8(v, star));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  const bool* plain = kStopAtStar ? kPlain.plainNoStar : kPlain.plain;
  while (p < end && plain[static_cast<unsigned char>(*p)])
    ++p;
  return p;
}

KELVAST_INLINE bool isBlank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The escape sequences of a coloured body, padded so that one fixed-size copy writes any of them.
// Each token is entered from the plain style (punctuation or a line end always comes between
// two tokens) and left with a reset just after it, where the trace colourer puts them; a mask
// inside a string switches between full sequences, as the colourer does between two styles.
constexpr size_t kMaxSequence = 16;
struct Sequence {
  char bytes[kMaxSequence] = {};
  size_t length = 0;
  explicit Sequence(std::string_view s) : length(s.size()) { std::memcpy(bytes, s.data(), length); }
};
struct BodySequences {
  Sequence key{colour::sequenceFromPlain(colour::Style::Key)};
  Sequence string{colour::sequenceFromPlain(colour::Style::String)};
  Sequence number{colour::sequenceFromPlain(colour::Style::Number)};
  Sequence literal{colour::sequenceFromPlain(colour::Style::Literal)};
  Sequence reset{colour::kReset};
  Sequence mask{colour::sequence(colour::Style::Mask)};
  Sequence backToKey{colour::sequence(colour::Style::Key)};
  Sequence backToString{colour::sequence(colour::Style::String)};
  // A masked member value, "***", in colour.
  std::string maskedValue = std::string(colour::sequenceFromPlain(colour::Style::String)) + "\"" +
                            std::string(colour::sequence(colour::Style::Mask)) + "***" +
                            std::string(colour::sequence(colour::Style::String)) + "\"" +
                            std::string(colour::kReset);
};
const BodySequences kBodySequences;

// Appends the shortest form of a number literal whose shortest form is the literal itself, once
// trailing fraction zeros (and a bare point) are dropped: no exponent, at most 15 significant
// digits (so the double holds the decimal exactly enough to print it back), and not so small that
// the writer switches to exponent notation. False, with nothing appended, for any other literal.
bool shortestFormOfPlainLiteral(std::string_view literal, std::string& out) {
  size_t i = literal[0] == '-' ? 1 : 0;
  int significant = 0;
  int leadingFractionZeros = 0;
  bool seenNonZero = false;
  bool inFraction = false;
  size_t lastKept = literal.size();  // one past the last byte to keep
  for (size_t k = i; k < literal.size(); ++k) {
    char c = literal[k];
    if (c == '.') {
      inFraction = true;
      lastKept = k;  // the point goes if only zeros follow
      continue;
    }
    if (c < '0' || c > '9') return false;  // exponent
    if (c != '0') {
      seenNonZero = true;
      if (inFraction) lastKept = k + 1;
    } else if (inFraction && !seenNonZero) {
      ++leadingFractionZeros;
    }
    if (seenNonZero) ++significant;
    if (!inFraction) lastKept = k + 1;
  }
  if (significant > 15) return false;
  if (!seenNonZero) {
    out.append(literal[0] == '-' ? "-0" : "0");
    return true;
  }
  if (inFraction && leadingFractionZeros >= 6 && literal[i] == '0') return false;
  out.append(literal.substr(0, lastKept));
  return true;
}

// The end of the number literal at p when it is a decimal without an exponent, at most 15
// digits before its point and at least one after (json::Reader's grammar, read the short way);
// null for any other text.
KELVAST_INLINE const char* plainDecimalEnd(const char* p, const char* end) {
  const char* k = p + (*p == '-' ? 1 : 0);
  const char* digits = k;
  while (digits < end && *digits >= '0' && *digits <= '9')
    ++digits;
  const auto n = digits - k;
  if (n == 0 || n > 15 || (*k == '0' && n > 1) || digits == end || *digits != '.') return nullptr;
  const char* q = digits + 1;
  while (q < end && *q >= '0' && *q <= '9')
    ++q;
  if (q == digits + 1 || (q < end && (*q == 'e' || *q == 'E'))) return nullptr;
  return q;
}

// The text being written. Writes go through a cursor into a string kept at its working
// size: a small append costs a bounds check and a copy, and pages of the reserve are only touched
// when written. Offsets count from the start of the whole text, also after its front has been
// handed on and dropped (discardFront).
class OutputText {
 public:
  explicit OutputText(size_t initial) : p_(s_.data()), end_(p_) { grow(initial); }

  size_t size() const { return base_ + static_cast<size_t>(p_ - s_.data()); }
  // The first offset still held.
  size_t base() const { return base_; }
  // The byte at an offset from base() on.
  const char* at(size_t offset) const { return s_.data() + (offset - base_); }

  KELVAST_INLINE void push_back(char c) {
    if (p_ == end_) grow(1);
    *p_++ = c;
  }
  KELVAST_INLINE void append(const char* s, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
    std::memcpy(p_, s, n);
    p_ += n;
  }
  KELVAST_INLINE void append(std::string_view v) { append(v.data(), v.size()); }
  // The same for the short strings most texts hold: one copy of 32 bytes, when the source has
  // that many before sourceEnd and the room is there (the bytes past n are written over later).
  KELVAST_INLINE void appendShort(const char* s, size_t n, const char* sourceEnd) {
    if (n <= 32 && sourceEnd - s >= 32 && end_ - p_ >= 32) {
      std::memcpy(p_, s, 32);
      p_ += n;
    } else {
      append(s, n);
    }
  }
  // A literal: the copy has a fixed size, so it compiles to a few moves.
  template <size_t N>
  KELVAST_INLINE void put(const char (&literal)[N]) {
    append(literal, N - 1);
  }
  // One copy of a fixed size, whatever the sequence's length.
  KELVAST_INLINE void put(const Sequence& sequence) {
    if (static_cast<size_t>(end_ - p_) < kMaxSequence) grow(kMaxSequence);
    std::memcpy(p_, sequence.bytes, kMaxSequence);
    p_ += sequence.length;
  }
  // Drops what was written after offset n.
  void truncate(size_t n) { p_ = s_.data() + (n - base_); }
  // Drops the text before offset n, which has been handed on; the rest moves to the front.
  void discardFront(size_t n) {
    const size_t kept = size() - n;
    std::memmove(s_.data(), at(n), kept);
    base_ = n;
    p_ = s_.data() + kept;
  }

  std::string take() {
    s_.resize(size());
    p_ = end_ = nullptr;
    return std::move(s_);
  }

 private:
  void grow(size_t need) {
    size_t used = static_cast<size_t>(p_ - s_.data());
    size_t capacity = std::max(s_.size() * 2, used + need);
    // The bytes past the cursor are never read before they are written.
    s_.resize_and_overwrite(capacity, [](char*, size_t n) { return n; });
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
    os::adviseLargeWrite(p_, static_cast<size_t>(end_ - p_));
  }

  std::string s_;
  char* p_;
  char* end_;
  size_t base_ = 0;
};

}  // namespace

// What the survey of a text found: every object of at least the large size, and for those
// whose members are out of order, where each member that is kept stands in the text.
struct MaskingPlan {
  // The text of a member, from its name's opening quote to the end of its value.
  struct Span {
    size_t start;
    size_t end;
  };
  struct LargeObject {
    size_t open;   // its '{'
    size_t close;  // its '}'
    bool ordered;  // its members arrived in strictly ascending order of their names
    size_t first;  // otherwise the spans of its members in order: count of them from first on
    size_t count;
  };
  std::vector<LargeObject> objects;  // by open
  std::vector<Span> spans;

  const LargeObject* find(size_t open) const {
    auto it = std::ranges::lower_bound(objects, open, {}, &LargeObject::open);
    return it != objects.end() && it->open == open ? &*it : nullptr;
  }
};

namespace {

// Reads the text with the same grammar as MaskingWriter, writing nothing: whether the text is
// one JSON value the writer accepts, and the plan of its large objects. Nothing of a body is
// handed on before the whole of it is known to be JSON, since a text body is shown otherwise.
class Survey {
 public:
  Survey(std::string_view text, size_t largeObject)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        largeObject_(largeObject) {}

  std::optional<MaskingPlan> run() {
    if (!document()) return std::nullopt;
    skipBlanks();
    if (p_ != end_) return std::nullopt;
    std::ranges::sort(plan_.objects, {}, &MaskingPlan::LargeObject::open);
    return std::move(plan_);
  }

  // Reads one value from the start of the text: whether it is well-formed, and where it ends.
  bool value(size_t& length) {
    if (!document()) return false;
    length = offset();
    return true;
  }

 private:
  // A member of an open object: from its name's opening quote to the end of its value.
  struct Member {
    size_t start;
    size_t end;
  };
  struct Frame {
    bool object;
    size_t open;
    size_t membersBase;
    Member member;
  };

  KELVAST_INLINE void skipBlanks() {
    while (p_ < end_ && isBlank(*p_))
      ++p_;
  }
  KELVAST_INLINE char peek() {
    skipBlanks();
    return p_ < end_ ? *p_ : '\0';
  }
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  std::string_view rest() const { return {p_, static_cast<size_t>(end_ - p_)}; }

  bool document() {
    while (true) {
      char c = peek();
      if (c == '{' || c == '[') {
        const bool object = c == '{';
        const size_t open = offset();
        ++p_;
        if (peek() == (object ? '}' : ']')) {
          ++p_;
        } else {
          stack_.push_back(Frame{object, open, members_.size(), {}});
          if (!startElement(stack_.back())) return false;
          continue;
        }
      } else if (!scalar(c)) {
        return false;
      }
      while (true) {
        if (stack_.empty()) return true;
        Frame& top = stack_.back();
        if (top.object) {
          top.member.end = offset();
          members_.push_back(top.member);
        }
        c = peek();
        if (c == ',') {
          ++p_;
          if (!startElement(top)) return false;
          break;
        }
        if (c != (top.object ? '}' : ']')) return false;
        if (top.object) endObject(top);
        ++p_;
        members_.resize(top.membersBase);
        stack_.pop_back();
      }
    }
  }

  KELVAST_INLINE bool startElement(Frame& top) {
    if (!top.object) return true;
    if (peek() != '"') return false;
    top.member = Member{offset(), 0};
    if (!string()) return false;
    if (peek() != ':') return false;
    ++p_;
    return true;
  }

  // At the '}' of an object: a large one goes into the plan, its members in the order the
  // writer puts them (byte order of their names, only the last of equal names kept). Only then
  // are the names read, from the text: a small object needs none here.
  void endObject(const Frame& top) {
    const size_t close = offset();
    if (close + 1 - top.open < largeObject_) return;
    const std::string_view text(begin_, static_cast<size_t>(end_ - begin_));
    const auto first = members_.begin() + static_cast<ptrdiff_t>(top.membersBase);
    // The usual large object (a list's envelope, a map in order) needs only each name and the one
    // before it.
    bool ordered = true;
    for (auto it = first; it != members_.end() && ordered; ++it) {
      previous_.swap(scratch_);
      json::Reader(text.substr(it->start)).readString(scratch_);
      ordered = it == first || previous_ < scratch_;
    }
    MaskingPlan::LargeObject large{top.open, close, ordered, plan_.spans.size(), 0};
    if (!ordered) {
      struct Named {
        size_t nameOffset;
        size_t nameLength;
        Member member;
      };
      std::vector<Named> named;
      std::string names;
      for (auto it = first; it != members_.end(); ++it) {
        json::Reader(text.substr(it->start)).readString(scratch_);
        named.push_back({names.size(), scratch_.size(), *it});
        names.append(scratch_);
      }
      auto nameOf = [&](const Named& n) {
        return std::string_view(names).substr(n.nameOffset, n.nameLength);
      };
      std::stable_sort(named.begin(), named.end(),
                       [&](const Named& a, const Named& b) { return nameOf(a) < nameOf(b); });
      for (auto it = named.begin(); it != named.end(); ++it) {
        if (it + 1 == named.end() || nameOf(*(it + 1)) != nameOf(*it)) {
          plan_.spans.push_back({it->member.start, it->member.end});
        }
      }
      large.count = plan_.spans.size() - large.first;
    }
    plan_.objects.push_back(large);
  }

  // A string, read with every check json::Reader makes and dropped.
  KELVAST_INLINE bool string() {
    const char* k = skipPlain(p_ + 1, end_);
    if (k < end_ && *k == '"') {
      p_ = k + 1;
      return true;
    }
    json::Reader reader(rest());
    if (!reader.skipString()) return false;
    p_ += reader.offset();
    return true;
  }

  KELVAST_INLINE bool scalar(char c) {
    switch (c) {
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        if (p_ == end_) return false;
        return number();
    }
  }

  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) {
      return false;
    }
    p_ += w.size();
    return true;
  }

  // The writer's rules for a number: a short integer as it stands, else json::Reader's grammar
  // and a value that a double holds.
  bool number() {
    const char* k = p_ + (*p_ == '-' ? 1 : 0);
    const char* digits = k;
    while (digits < end_ && *digits >= '0' && *digits <= '9')
      ++digits;
    auto n = digits - k;
    bool delimited = digits == end_ || (*digits != '.' && *digits != 'e' && *digits != 'E');
    if (n > 0 && n <= 15 && delimited && (*k != '0' || n == 1)) {
      p_ = digits;
      return true;
    }
    // Such a decimal is far from overflowing: any double holds it.
    if (const char* q = plainDecimalEnd(p_, end_)) {
      p_ = q;
      return true;
    }
    json::Reader reader(rest());
    auto literal = reader.readNumber();
    if (!literal) return false;
    p_ += reader.offset();
    scratch_.clear();
    return shortestFormOfPlainLiteral(*literal, scratch_) || json::numberValue(*literal);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  size_t largeObject_;
  MaskingPlan plan_;
  std::vector<Frame> stack_;  // outermost first
  std::vector<Member> members_;
  std::string scratch_;
  std::string previous_;
};

// One member of an object being written: its decoded name in the name buffer and its text in
// the output, from the line feed before the name to the end of the value (the comma that
// separates it from the next member is not part of it). key: the name's first eight bytes as a
// big-endian number (zeros past its end), which orders most pairs of names without comparing
// them.
struct Member {
  size_t nameOffset;
  size_t nameLength;
  size_t start;
  size_t end;
  uint64_t key;
};

KELVAST_INLINE uint64_t nameKey(const char* name, size_t length) {
  uint64_t key = 0;
  std::memcpy(&key, name, std::min<size_t>(length, 8));
  if constexpr (std::endian::native == std::endian::little) key = std::byteswap(key);
  return key;
}

// How the members of an object are written: as they come and then reordered in the written text
// (a small object), as they come (a large one already in order), or in the plan's order, read
// where they stand in the text (a large one out of order).
enum class Layout : unsigned char { Array, Sorted, AsIs, Planned };

// An array or object being written, whose text starts at outStart. A sorted object's members so
// far are those of the writer's member list from membersBase on, their names those of its name
// buffer from namesBase on; member is the one being read. A planned object's next member is the
// next-th of its plan.
struct Open {
  Layout layout;
  size_t open;  // the offset of its '[' or '{' in the text
  size_t outStart;
  size_t membersBase;
  size_t namesBase;
  Member member;
  const MaskingPlan::LargeObject* large;
  size_t next;
};

constexpr size_t kNoBarrier = SIZE_MAX;

// Objects of at least this many bytes of text are not reordered in the written text: moving
// their members would copy the text of large objects nested in each other once per level, and
// in a window handed on a piece at a time the text is no longer there. The survey puts their
// members in order before they are written.
constexpr size_t kLargeObject = JSONMaskingSizes{}.largeObject;

// Reads the text with the grammar of json::Reader and writes what json::writeIndented would write
// for the masked value. Strings and numbers that need more than a plain copy are handed to
// json::Reader and the json writer, or handled by shortcuts that repeat their rules. In colour,
// each token is written between the escape sequences the trace colourer would put around it.
// The text must have passed the survey that made the plan. Given lines, the written text is
// handed to it in whole lines as it grows, up to the first small object still open (which may
// yet be reordered); otherwise it is kept whole.
template <bool kColour>
class MaskingWriter {
 public:
  // Untouched pages of the reserve cost nothing; growing in steps would copy everything.
  // Without a plan the text need not have passed the survey: the writer checks it as it goes,
  // and stops at the end of the first large object out of order (needsPlan).
  MaskingWriter(std::string_view text, const MaskingPlan* plan,
                const std::function<void(std::string_view)>* lines, size_t window)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        out_(lines != nullptr ? 4 * window : text.size() * (kColour ? 3 : 2) + 64),
        plan_(plan),
        lines_(lines),
        window_(window) {}

  bool run() {
    if (!document()) return false;
    skipBlanks();
    if (p_ != end_) return false;
    if (lines_ != nullptr && out_.size() > out_.base()) {
      (*lines_)(std::string_view(out_.at(out_.base()), out_.size() - out_.base()));
    }
    return true;
  }

  std::string take() { return out_.take(); }
  bool needsPlan() const { return needsPlan_; }

 private:
  KELVAST_INLINE void skipBlanks() {
    while (p_ < end_ && isBlank(*p_))
      ++p_;
  }

  // The next byte after white space; '\0' at the end.
  KELVAST_INLINE char peek() {
    skipBlanks();
    return p_ < end_ ? *p_ : '\0';
  }

  // A new line. Its indentation is left out: JSONLineIndenter puts it back as the lines are
  // printed.
  KELVAST_INLINE void lineBreak() { out_.push_back('\n'); }

  std::string_view rest() const { return {p_, static_cast<size_t>(end_ - p_)}; }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    if constexpr (kColour) out_.put(kBodySequences.literal);
    out_.append(word);
    if constexpr (kColour) out_.put(kBodySequences.reset);
    return true;
  }

  // A name (decoded given) or a string value, in colour when colouring.
  KELVAST_INLINE bool string(std::string* decoded) {
    if constexpr (!kColour) {
      return plainString(decoded);
    } else {
      const BodySequences& sequences = kBodySequences;
      out_.put(decoded != nullptr ? sequences.key : sequences.string);
      const size_t start = out_.size();
      mayHoldStars_ = false;
      if (!plainString(decoded)) return false;
      if (mayHoldStars_ && std::memchr(out_.at(start), '*', out_.size() - start) != nullptr) {
        colourStars(start, decoded != nullptr ? sequences.backToKey : sequences.backToString);
      }
      out_.put(sequences.reset);
      return true;
    }
  }

  // Puts runs of three or more '*' in the written string from start (its opening quote) in the
  // mask's style, as the colourer does: escapes are passed over whole.
  void colourStars(size_t start, const Sequence& back) {
    temp_.assign(out_.at(start), out_.size() - start);
    out_.truncate(start);
    const char* q = temp_.data();
    const char* end = q + temp_.size();
    out_.push_back(*q++);
    while (q < end) {
      if (*q == '\\' && end - q >= 2) {
        out_.append(q, 2);
        q += 2;
      } else if (*q == '*') {
        const char* run = q;
        while (q < end && *q == '*')
          ++q;
        const auto n = static_cast<size_t>(q - run);
        if (n >= 3) out_.put(kBodySequences.mask);
        out_.append(run, n);
        if (n >= 3) out_.put(back);
      } else {
        out_.push_back(*q++);
      }
    }
  }

  // Reads the string at the cursor and writes it. A name (decoded given) takes the short road
  // only when it needs neither decoding nor escaping; other text is transcoded directly, and
  // whatever is unusual (a surrogate escape, a control character, invalid UTF-8, a bad escape)
  // goes to json::Reader and json::appendString.
  bool plainString(std::string* decoded) {
    const char* open = p_;
    // In colour, a string is looked at again for runs of '*' only where one may be.
    const char* k = skipPlain<kColour>(open + 1, end_);
    if constexpr (kColour) {
      if (k < end_ && *k != '"') {
        mayHoldStars_ = true;
        k = skipPlain(k, end_);
      }
    }
    if (k < end_ && *k == '"') {
      // Nothing to decode and nothing to escape: the quoted text is its own written form.
      out_.appendShort(open, static_cast<size_t>(k + 1 - open), end_);
      if (decoded != nullptr) decoded->append(open + 1, static_cast<size_t>(k - open - 1));
      p_ = k + 1;
      return true;
    }
    if (decoded == nullptr) {
      const size_t mark = out_.size();
      if (transcode(open, k)) return true;
      out_.truncate(mark);
    }
    json::Reader reader(rest());
    if (!reader.readString(scratch_)) return false;
    p_ += reader.offset();
    written_.clear();
    json::appendString(written_, scratch_);
    out_.append(written_);
    if (decoded != nullptr) decoded->append(scratch_);
    return true;
  }

  // Writes one character of decoded text as the writer escapes it.
  void writeChar(char32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (cp < 0x80) {
      auto c = static_cast<unsigned char>(cp);
      if (kPlain.plain[c]) {
        out_.push_back(static_cast<char>(c));
      } else if (c == '"') {
        out_.put("\\\"");
      } else if (c == '\\') {
        out_.put("\\\\");
      } else if (c == '\n') {
        out_.put("\\n");
      } else if (c == '\r') {
        out_.put("\\r");
      } else if (c == '\t') {
        out_.put("\\t");
      } else {
        char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(buf, 6);
      }
    } else if (cp == 0x2028 || cp == 0x2029) {
      out_.put(cp == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      written_.clear();
      text::appendRune(written_, cp);
      out_.append(written_);
    }
  }

  // The common cases of a string that is not plain, from its opening quote, with the plain run
  // up to k already scanned: escapes of one character or of a code point outside the surrogates,
  // valid UTF-8, and the characters the writer escapes. False (with the cursor unmoved) for
  // anything else.
  bool transcode(const char* open, const char* k) {
    out_.append(open, static_cast<size_t>(k - open));
    while (true) {
      if (k >= end_) return false;
      auto c = static_cast<unsigned char>(*k);
      if (c == '"') {
        out_.push_back('"');
        p_ = k + 1;
        return true;
      }
      if (c == '\\') {
        if (end_ - k < 2) return false;
        char e = k[1];
        k += 2;
        switch (e) {
          case '"':
            writeChar('"');
            break;
          case '\\':
            writeChar('\\');
            break;
          case '/':
            writeChar('/');
            break;
          case 'b':
            writeChar('\b');
            break;
          case 'f':
            writeChar('\f');
            break;
          case 'n':
            writeChar('\n');
            break;
          case 'r':
            writeChar('\r');
            break;
          case 't':
            writeChar('\t');
            break;
          case 'u': {
            if (end_ - k < 4) return false;
            char32_t cp = 0;
            for (int h = 0; h < 4; ++h) {
              char x = k[h];
              int v = x >= '0' && x <= '9'   ? x - '0'
                      : x >= 'a' && x <= 'f' ? x - 'a' + 10
                      : x >= 'A' && x <= 'F' ? x - 'A' + 10
                                             : -1;
              if (v < 0) return false;
              cp = cp * 16 + static_cast<char32_t>(v);
            }
            if (cp >= 0xD800 && cp < 0xE000) return false;
            writeChar(cp);
            k += 4;
            break;
          }
          default:
            return false;
        }
      } else if (c < 0x80) {
        if (c < 0x20) return false;
        writeChar(c);  // < > &
        ++k;
      } else {
        size_t at = static_cast<size_t>(k - begin_);
        text::Rune r =
            text::decodeRune(std::string_view(begin_, static_cast<size_t>(end_ - begin_)), at);
        if (!r.valid) return false;
        if (r.cp == 0x2028 || r.cp == 0x2029) {
          writeChar(r.cp);
        } else {
          out_.append(k, r.width);
        }
        k += r.width;
      }
      const char* run = k;
      k = skipPlain(k, end_);
      out_.append(run, static_cast<size_t>(k - run));
    }
  }

  bool number() {
    // The common short integer is valid as it stands and is its own shortest form.
    const char* k = p_ + (*p_ == '-' ? 1 : 0);
    const char* digits = k;
    while (digits < end_ && *digits >= '0' && *digits <= '9')
      ++digits;
    auto n = digits - k;
    bool delimited = digits == end_ || (*digits != '.' && *digits != 'e' && *digits != 'E');
    if (n > 0 && n <= 15 && delimited && (*k != '0' || n == 1)) {
      out_.append(p_, static_cast<size_t>(digits - p_));
      p_ = digits;
      return true;
    }
    // A short decimal needs no reader: its grammar is checked as it is found.
    if (const char* q = plainDecimalEnd(p_, end_)) {
      const std::string_view literal(p_, static_cast<size_t>(q - p_));
      p_ = q;
      written_.clear();
      if (!shortestFormOfPlainLiteral(literal, written_)) {
        auto d = json::numberValue(literal);
        if (!d) return false;
        json::appendNumber(written_, *d);
      }
      out_.append(written_);
      return true;
    }
    json::Reader reader(rest());
    auto literal = reader.readNumber();
    if (!literal) return false;
    p_ += reader.offset();
    written_.clear();
    if (!shortestFormOfPlainLiteral(*literal, written_)) {
      auto d = json::numberValue(*literal);
      if (!d) return false;
      json::appendNumber(written_, *d);
    }
    out_.append(written_);
    return true;
  }

  // Reads the one value of the text. Arrays and objects are followed on a stack of their own
  // rather than by recursion, so no depth of nesting is too deep to be masked as JSON.
  bool document() {
    while (true) {
      char c = peek();
      if (c == '{' || c == '[') {
        const bool object = c == '{';
        const size_t open = static_cast<size_t>(p_ - begin_);
        const size_t outStart = out_.size();
        ++p_;
        out_.push_back(c);
        const char close = object ? '}' : ']';
        if (peek() == close) {
          ++p_;
          out_.push_back(close);
        } else {
          Open frame{Layout::Array, open, outStart, members_.size(), names_.size(), {}, nullptr, 0};
          if (object) {
            frame.large = plan_ != nullptr ? plan_->find(open) : nullptr;
            if (frame.large == nullptr) {
              frame.layout = Layout::Sorted;
              if (barrier_ == kNoBarrier) barrier_ = open_.size();
            } else if (frame.large->ordered) {
              frame.layout = Layout::AsIs;
            } else {
              frame.layout = Layout::Planned;
              p_ = begin_ + plan_->spans[frame.large->first].start;
            }
          }
          open_.push_back(frame);
          const Step step = startElement(open_.back());
          if (step == Step::Fault) return false;
          if (step == Step::Value) continue;
        }
      } else if (!scalar(c)) {
        return false;
      }
      // A value is complete: carry on in the array or object around it, closing each one that
      // ends here.
      while (true) {
        if (open_.empty()) return true;
        Open& top = open_.back();
        if (top.layout == Layout::Sorted) endMember(top);
        if (lines_ != nullptr && out_.size() - out_.base() >= window_) handOn();
        bool more;
        if (top.layout == Layout::Planned) {
          more = ++top.next < top.large->count;
          p_ = begin_ + (more ? plan_->spans[top.large->first + top.next].start : top.large->close);
        } else {
          c = peek();
          more = c == ',';
          if (more) {
            ++p_;
          } else if (c != (top.layout == Layout::Array ? ']' : '}')) {
            return false;
          }
        }
        if (more) {
          out_.push_back(',');
          const Step step = startElement(top);
          if (step == Step::Fault) return false;
          if (step == Step::Value) break;
          continue;  // a masked member, written whole
        }
        if (top.layout == Layout::Sorted && !plan_ && !membersInOrder(top.membersBase) &&
            static_cast<size_t>(p_ - begin_) + 1 - top.open >= kLargeObject) {
          // Reordering it here could copy the text of nested large objects once per level.
          needsPlan_ = true;
          return false;
        }
        const char close = *p_++;
        if (top.layout == Layout::Sorted) sortMembers(top.membersBase);
        lineBreak();
        out_.push_back(close);
        members_.resize(top.membersBase);
        names_.resize(top.namesBase);
        if (barrier_ == open_.size() - 1) barrier_ = kNoBarrier;
        open_.pop_back();
      }
    }
  }

  // Hands on the whole lines written before the first small object still open, and drops them.
  void handOn() {
    const size_t from = out_.base();
    const size_t to = barrier_ == kNoBarrier ? out_.size() : open_[barrier_].outStart;
    if (to <= from) return;
    const char* text = out_.at(from);
    size_t lf = to - from;
    while (lf > 0 && text[lf - 1] != '\n')
      --lf;
    if (lf <= 1) return;
    (*lines_)(std::string_view(text, lf - 1));
    out_.discardFront(from + lf);
  }

  enum class Step : unsigned char { Fault, Value, Done };

  // Starts the next element of an open array or object: its line, and an object member's name.
  // Value: its value is to be read next; Done: it was a sensitive member, written whole.
  KELVAST_INLINE Step startElement(Open& top) {
    if (top.layout == Layout::Array) {
      lineBreak();
      return Step::Value;
    }
    if (peek() != '"') return Step::Fault;
    top.member = Member{names_.size(), 0, out_.size(), 0, 0};
    lineBreak();
    if (!string(&names_)) return Step::Fault;
    top.member.nameLength = names_.size() - top.member.nameOffset;
    if (top.layout == Layout::Sorted) {
      top.member.key = nameKey(names_.data() + top.member.nameOffset, top.member.nameLength);
    }
    if (peek() != ':') return Step::Fault;
    ++p_;
    out_.put(": ");
    const bool masked = sensitive(name(top.member));
    // Only an object that may yet be reordered needs its members' names.
    if (top.layout != Layout::Sorted) names_.resize(top.member.nameOffset);
    if (!masked) return Step::Value;
    if constexpr (kColour) {
      out_.append(kBodySequences.maskedValue);
    } else {
      out_.put("\"***\"");
    }
    if (plan_ != nullptr) {
      skipValue();
    } else {
      size_t length = 0;
      if (!Survey(rest(), SIZE_MAX).value(length)) return Step::Fault;
      p_ += length;
    }
    return Step::Done;
  }

  // Passes over the value at the cursor, which the survey has found well-formed.
  void skipValue() {
    skipBlanks();
    size_t depth = 0;
    do {
      const char c = *p_;
      if (c == '"') {
        const char* k = p_ + 1;
        while (true) {
          k = skipPlain(k, end_);
          if (*k == '"') break;
          k += *k == '\\' ? 2 : 1;
        }
        p_ = k + 1;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++p_;
      } else if (c == '}' || c == ']') {
        --depth;
        ++p_;
      } else if (depth == 0) {
        // A number or a literal, up to what follows it.
        while (p_ < end_ && !isBlank(*p_) && *p_ != ',' && *p_ != '}' && *p_ != ']')
          ++p_;
      } else {
        ++p_;
      }
    } while (depth > 0);
  }

  // Ends a member of a sorted object, whose value was just written.
  KELVAST_INLINE void endMember(Open& top) {
    top.member.end = out_.size();
    members_.push_back(top.member);
  }
  KELVAST_INLINE bool scalar(char c) {
    switch (c) {
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        if (p_ == end_) return false;
        if constexpr (kColour) {
          out_.put(kBodySequences.number);
          if (!number()) return false;
          out_.put(kBodySequences.reset);
          return true;
        } else {
          return number();
        }
    }
  }

  // Names repeat across the elements of a list, so the pattern runs about once per distinct
  // name: answers are kept in a small table indexed by a hash of the name.
  bool sensitive(std::string_view name) {
    // Every sensitive word is at least four characters long.
    if (name.size() < 4) return false;
    // The hash mixes the first and the last eight (or four) bytes and the length: two loads
    // instead of a step per byte. Names alike in those share a slot, compared in full.
    const size_t n = name.size();
    uint64_t a = 0;
    uint64_t b = 0;
    if (n >= 8) {
      std::memcpy(&a, name.data(), 8);
      std::memcpy(&b, name.data() + n - 8, 8);
    } else {
      uint32_t x = 0;
      uint32_t y = 0;
      std::memcpy(&x, name.data(), 4);
      std::memcpy(&y, name.data() + n - 4, 4);
      a = x;
      b = y;
    }
    uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ n;
    h ^= h >> 29;
    CacheSlot& slot = cache_[h % cache_.size()];
    if (slot.filled && slot.name == name) return slot.sensitive;
    slot.filled = true;
    slot.name.assign(name);
    slot.sensitive = isSensitiveKey(name);
    return slot.sensitive;
  }

  std::string_view name(const Member& m) const {
    return {names_.data() + m.nameOffset, m.nameLength};
  }

  // Puts the members written since base into byte order of their names, keeping only the last of
  // equal names. Members that arrived in strictly ascending order are left where they are.
  KELVAST_INLINE bool less(const Member& a, const Member& b) const {
    return a.key != b.key ? a.key < b.key : name(a) < name(b);
  }

  // Whether the members written since base arrived in strictly ascending order of their names.
  bool membersInOrder(size_t base) const {
    for (size_t i = base + 1; i < members_.size(); ++i) {
      if (!less(members_[i - 1], members_[i])) return false;
    }
    return true;
  }

  KELVAST_NOINLINE void sortMembers(size_t base) {
    if (membersInOrder(base)) return;
    auto first = members_.begin() + static_cast<ptrdiff_t>(base);
    auto last = members_.end();
    auto less = [this](const Member& a, const Member& b) { return this->less(a, b); };

    const size_t regionStart = first->start;
    if (last - first <= 16) {
      // Small objects, the usual kind, sort in place without a merge buffer.
      for (auto it = first + 1; it < last; ++it) {
        Member m = *it;
        auto hole = it;
        for (; hole > first && less(m, *(hole - 1)); --hole)
          *hole = *(hole - 1);
        *hole = m;
      }
    } else {
      std::stable_sort(first, last, less);
    }
    auto kept = [&](auto it) {
      return it + 1 == last || (it + 1)->key != it->key || name(*(it + 1)) != name(*it);
    };
    temp_.assign(out_.at(regionStart), out_.size() - regionStart);
    out_.truncate(regionStart);
    bool firstKept = true;
    for (auto it = first; it != last; ++it) {
      if (!kept(it)) continue;
      if (!firstKept) out_.push_back(',');
      firstKept = false;
      out_.append(temp_.data() + (it->start - regionStart), it->end - it->start);
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  OutputText out_;
  const MaskingPlan* plan_;  // none: every object is reordered in the written text
  bool needsPlan_ = false;
  const std::function<void(std::string_view)>* lines_;
  size_t window_;
  size_t barrier_ = kNoBarrier;  // the first small object open, which stops handing on
  bool mayHoldStars_ = false;    // in colour: the string just written may hold a star
  std::string scratch_;
  std::string written_;  // the writer's form of one string or number on the slow roads
  std::string temp_;
  std::vector<Open> open_;       // outermost first
  std::vector<Member> members_;  // of the sorted objects being written, innermost last
  std::string names_;            // their decoded names
  struct CacheSlot {
    bool filled = false;
    bool sensitive = false;
    std::string name;
  };
  std::vector<CacheSlot> cache_ = std::vector<CacheSlot>(1024);
};

}  // namespace

namespace {

std::optional<MaskingPlan> survey(std::string_view text, size_t largeObject) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return Survey(text, largeObject).run();
}

// The whole text masked at once: read by the writer alone unless it holds a large object out of
// order, which takes the survey's plan.
template <bool kColour>
std::optional<std::string> maskAll(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  {
    MaskingWriter<kColour> writer(text, nullptr, nullptr, 0);
    if (writer.run()) return writer.take();
    if (!writer.needsPlan()) return std::nullopt;
  }
  std::optional<MaskingPlan> plan = Survey(text, kLargeObject).run();
  if (!plan) return std::nullopt;
  MaskingWriter<kColour> writer(text, &*plan, nullptr, 0);
  writer.run();
  return writer.take();
}

}  // namespace

std::optional<std::string> maskJSONLines(std::string_view text, bool coloured) {
  return coloured ? maskAll<true>(text) : maskAll<false>(text);
}

JSONLinesMasker::JSONLinesMasker(std::string_view text, bool coloured, JSONMaskingSizes sizes)
    : text_(text), coloured_(coloured), window_(sizes.window) {
  if (std::optional<MaskingPlan> plan = survey(text, sizes.largeObject)) {
    plan_ = std::make_unique<MaskingPlan>(std::move(*plan));
  }
}

JSONLinesMasker::~JSONLinesMasker() = default;

void JSONLinesMasker::write(const std::function<void(std::string_view)>& lines) const {
  if (!plan_) return;
  if (coloured_) {
    MaskingWriter<true>(text_, plan_.get(), &lines, window_).run();
  } else {
    MaskingWriter<false>(text_, plan_.get(), &lines, window_).run();
  }
}

std::optional<std::string> maskJSONText(std::string_view text, bool coloured) {
  auto lines = maskJSONLines(text, coloured);
  if (!lines) return std::nullopt;
  return indentJSONLines(*lines);
}

namespace {

// Where the line that starts at from ends: its line feed, or size. Lines are short, so the
// first sixteen bytes are looked at inline before a call.
KELVAST_INLINE size_t lineEnd(const char* text, size_t from, size_t size) {
#if defined(__SSE2__)
  if (size - from >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  const void* found = std::memchr(text + from, '\n', size - from);
  return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text) : size;
}

}  // namespace

void JSONLineIndenter::appendTo(std::string& out, std::string_view prefix, size_t until) {
  // Written through a cursor into room made a window at a time, with fixed-size copies for the
  // usual short prefix, indentation and line: four appends per line would each check the room
  // and make a call. The room keeps kSlack bytes beyond what a line needs, so that a fixed-size
  // copy may write past its end.
  constexpr size_t kSlack = 32;
  static constexpr char kSpaces[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  size_t used = out.size();
  // The room past used is written before it is read; the library may make more room than asked.
  auto makeRoom = [&out](size_t size) {
    out.resize_and_overwrite(size, [](char*, size_t n) { return n; });
  };
  makeRoom(std::max(out.size(), std::min(until, used + (size_t{64} << 10)) + 256));
  char* w = out.data() + used;
  const char* const text = lines_.data();
  const size_t size = lines_.size();
  while (at_ <= size && used < until) {
    const size_t lf = lineEnd(text, at_, size);
    const char* line = text + at_;
    const size_t length = lf - at_;
    // Only a closing bracket starts a line with one, and only an opening one ends a line so: a
    // string ends with a quote, in colour with an escape sequence's final letter.
    if (length > 0 && (line[0] == ']' || line[0] == '}') && depth_ > 0) --depth_;
    const size_t indent = 2 * depth_;
    const size_t need = prefix.size() + indent + length + 1;
    if (out.size() - used < need + kSlack) {
      makeRoom(std::max(out.size() * 2, used + need + kSlack));
      w = out.data() + used;
    }
    if (prefix.size() == 4) {
      std::memcpy(w, prefix.data(), 4);
    } else {
      std::memcpy(w, prefix.data(), prefix.size());
    }
    w += prefix.size();
    if (indent <= sizeof kSpaces) {
      std::memcpy(w, kSpaces, sizeof kSpaces);
    } else {
      std::memset(w, ' ', indent);
    }
    w += indent;
    // Most lines are short, and the text goes on past them (there are lines or slack after).
    if (length <= 16 && size - at_ >= 16) {
      std::memcpy(w, line, 16);
    } else if (length <= 32 && size - at_ >= 32) {
      std::memcpy(w, line, 32);
    } else {
      std::memcpy(w, line, length);
    }
    w += length;
    *w++ = '\n';
    used += need;
    if (length > 0 && (line[length - 1] == '[' || line[length - 1] == '{')) ++depth_;
    at_ = lf + 1;
  }
  out.resize(used);
}

std::string indentJSONLines(std::string_view lines) {
  std::string out;
  JSONLineIndenter indenter(lines);
  indenter.appendTo(out, "", SIZE_MAX);
  out.pop_back();
  return out;
}

}  // namespace kelvast::report
