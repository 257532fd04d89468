// Hiding the values of secret variables wherever a report or an error message would show them:
// as substituted, as the URL and JSON writers spell them, and inside longer text. Name-based
// masking (masking.h) cannot see a secret under a harmless name; this catches the value itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace kelvast::report {

// Shorter values are too short to be credentials, and masking them would garble the report.
inline constexpr size_t kMinSecretChars = 4;

// A set of secret values and every spelling of them that is looked for. Immutable once built;
// an empty set masks nothing.
class SecretValues {
 public:
  SecretValues() = default;
  explicit SecretValues(std::span<const std::string> values);

  // The values of the variables marked secret.
  static SecretValues fromVariables(const api::List<api::EnvironmentVariable>& variables);

  bool empty() const { return patterns_.empty(); }

  // text with every occurrence of a spelling replaced by the mask. Occurrences that overlap
  // become one mask, so no part of either shows.
  std::string mask(std::string_view text) const;

  // Where the first spelling that starts in text[from, limit) starts, or npos. It may end past
  // limit.
  size_t find(std::string_view text, size_t from, size_t limit) const {
    if (empty() || from >= limit) return std::string_view::npos;
    Match m = findNext(text, from, limit);
    return m.length > 0 ? m.start : std::string_view::npos;
  }

  // The spellings of one value that are looked for: as it is, with its lines indented as a
  // report body indents them, JSON-escaped, and percent-encoded. Exposed for tests. The hex
  // digits of a %xx escape in a spelling match in either case, as servers write both.
  static std::vector<std::string> spellings(std::string_view value);
  // Every spelling of every value of the set.
  const std::vector<std::string>& allSpellings() const { return patterns_; }

 private:
  friend class SecretMaskingStream;

  struct Match {
    size_t start;
    size_t length;
  };

  // The first position in [from, limit) of text where a spelling starts and fits in text, with
  // the length of the longest spelling there; length 0 when there is none.
  Match findNext(std::string_view text, size_t from, size_t limit) const;
  size_t longestAt(std::string_view text, size_t at) const;
  bool spellingAt(const char* text, uint32_t index) const;

  static uint16_t pairAt(const char* p) {
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                                 (static_cast<unsigned char>(p[1]) << 8));
  }
  // A hash of the first prefixLength_ bytes of eight loaded from memory.
  uint32_t prefixHash(uint64_t eightBytes) const {
    return static_cast<uint32_t>(((eightBytes & prefixMask_) * 0x9E3779B97F4A7C15ull) >> 48);
  }
  bool hasPrefix(uint32_t hash) const { return (prefixBits_[hash >> 6] >> (hash & 63)) & 1; }
  // False when no spelling can start at text[at]; true near the end, where longestAt decides.
  bool mayStartAt(const char* text, size_t at, size_t size) const {
    if (at + 8 > size) return true;
    uint64_t head;
    std::memcpy(&head, text + at, 8);
    return hasPrefix(prefixHash(head));
  }

  // Longest first, so the first that matches at a position is the longest there.
  std::vector<std::string> patterns_;
  // For each spelling, empty when it compares byte for byte, else as long as it is: 0x20 under
  // each letter that is a hex digit of a %xx escape, the bit that tells its cases apart.
  std::vector<std::string> caseBits_;
  size_t maxLength_ = 0;
  // Which beginnings (up to eight bytes, as many as the shortest spelling has) some spelling
  // has, as a bit set of their hashes: most candidate positions end there.
  size_t prefixLength_ = 0;
  uint64_t prefixMask_ = 0;
  std::vector<uint64_t> prefixBits_;
  // The spellings by their first two bytes: (pair, index into patterns_) in ascending order.
  std::vector<std::pair<uint16_t, uint32_t>> byPair_;
  // The distinct first and second bytes, which the block filter compares against.
  std::vector<unsigned char> firstBytes_;
  std::vector<unsigned char> secondBytes_;
  bool firstByte_[256] = {};
};

// Passes text written to it in pieces on to a sink with the secrets masked, holding back only
// the few bytes at the end of a piece that could begin an occurrence continued in the next.
class SecretMaskingStream {
 public:
  using Sink = std::function<void(std::string_view)>;

  SecretMaskingStream(const SecretValues& secrets, Sink sink);

  void write(std::string_view text);
  // Passes on what was held back, where the caller knows that no occurrence can run on into
  // what it writes next; writing may go on afterwards.
  void flush();
  // Passes on what was held back; call once, after the last write.
  void finish() { flush(); }

 private:
  // Looks for occurrences starting in view[scanned_ - base, limit) and passes on everything
  // before limit that is settled. view holds the text from the absolute position base on.
  void scan(std::string_view view, size_t base, size_t limit);
  void emitUpTo(std::string_view view, size_t base, size_t end);

  const SecretValues& secrets_;
  Sink sink_;
  size_t keep_;  // bytes held back: one less than the longest spelling
  // Absolute positions in the text written so far.
  size_t scanned_ = 0;  // occurrences starting before this have been found
  size_t emitted_ = 0;  // passed on (or masked) up to here
  size_t maskEnd_ = 0;  // end of the last masked occurrence
  std::string held_;    // the text from scanned_ on that has not been searched yet
  std::string joined_;  // held_ and the start of the next piece, reused between writes
};

// A URL for an error message: the values of query and fragment parameters with sensitive names
// (maskURLPairs) and the password of the user information become the mask, the rest is kept as
// written (no re-encoding, so the message still names the address that was tried); then the
// secret values are masked wherever they stand. Text that is not a URL is only masked by value.
std::string maskURLForError(std::string_view url, const SecretValues& secrets);

}  // namespace kelvast::report
