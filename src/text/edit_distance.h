// How far apart two words are, for suggesting the word a user probably meant.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvast::text {

// The fewest insertions, deletions, substitutions and swaps of neighbouring bytes that turn a
// into b (each part of the text edited once at most), or limit + 1 when that is more than
// limit. Words of very different lengths are not measured at all; the rest are short names.
size_t editDistance(std::string_view a, std::string_view b, size_t limit);

}  // namespace kelvast::text
