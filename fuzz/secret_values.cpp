// The values of secret variables, hidden wherever a report or an error message would show them.
// Masking must equal a plain reading of its rule: every occurrence of every spelling of a value
// long enough to count (the hex digits of its percent escapes in either case) is covered,
// occurrences that overlap share one mask, everything else is kept. Text written to the masking
// stream in pieces must come out as masking it whole does.
//
// The input is NUL-separated: the text, then up to eight secret values. The first byte of the
// text also chooses the size of the pieces the stream is given.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "report/masking.h"
#include "report/secret_values.h"

using namespace kelvast;

namespace {

bool hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Whether text starts with the spelling p, the hex digits of each %xx escape of p in either case.
bool startsWithSpelling(std::string_view text, std::string_view p) {
  if (text.size() < p.size()) return false;
  for (size_t k = 0; k < p.size(); ++k) {
    if (p[k] == '%' && k + 2 < p.size() && hex(p[k + 1]) && hex(p[k + 2])) {
      if (text[k] != '%') return false;
      for (size_t d = k + 1; d <= k + 2; ++d) {
        if (std::tolower(static_cast<unsigned char>(text[d])) !=
            std::tolower(static_cast<unsigned char>(p[d]))) {
          return false;
        }
      }
      k += 2;
    } else if (text[k] != p[k]) {
      return false;
    }
  }
  return true;
}

std::string referenceMask(std::string_view text, const std::vector<std::string>& patterns) {
  // The longest spelling that starts at each position and fits in the text.
  std::vector<size_t> longest(text.size(), 0);
  for (size_t i = 0; i < text.size(); ++i) {
    for (const std::string& p : patterns) {
      if (startsWithSpelling(text.substr(i), p)) longest[i] = std::max(longest[i], p.size());
    }
  }
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (longest[i] == 0) {
      out.push_back(text[i++]);
      continue;
    }
    // One mask for a run of occurrences, each starting inside the one before.
    size_t end = i + longest[i];
    for (size_t j = i + 1; j < end; ++j)
      end = std::max(end, j + longest[j]);
    out.append(report::kMask);
    i = end;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // the reference is quadratic
  fuzz::Pieces pieces(fuzz::asText(data, size), '\0');
  std::string text(pieces.next());
  std::vector<std::string> values;
  while (!pieces.done() && values.size() < 8)
    values.emplace_back(pieces.next());

  report::SecretValues secrets(values);
  std::vector<std::string> patterns;
  for (const std::string& value : values) {
    // Whether a value is long enough to count is the product's own decision, checked below.
    if (report::SecretValues(std::span(&value, 1)).empty()) continue;
    std::vector<std::string> spellings = report::SecretValues::spellings(value);
    FUZZ_CHECK(std::ranges::find(spellings, value) != spellings.end());
    patterns.insert(patterns.end(), spellings.begin(), spellings.end());
  }
  FUZZ_CHECK(secrets.empty() == patterns.empty());
  for (const std::string& value : values) {
    if (value.size() < report::kMinSecretChars) {
      FUZZ_CHECK(report::SecretValues(std::span(&value, 1)).empty());
    }
  }

  std::string masked = secrets.mask(text);
  FUZZ_CHECK_EQ(masked, patterns.empty() ? text : referenceMask(text, patterns));

  size_t step = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 17;
  std::string streamed;
  report::SecretMaskingStream stream(secrets, [&](std::string_view s) { streamed.append(s); });
  for (size_t at = 0; at < text.size(); at += step)
    stream.write(std::string_view(text).substr(at, step));
  stream.finish();
  FUZZ_CHECK_EQ(streamed, masked);
  return 0;
}
