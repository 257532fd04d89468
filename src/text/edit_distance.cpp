/*
 * Fills the edit-distance table row by row, keeping three rows, and caps the result at limit + 1.
 */
#include "text/edit_distance.h"

#include <algorithm>
#include <vector>

namespace kelvast::text {

size_t editDistance(std::string_view a, std::string_view b, size_t limit) {
  const size_t tooFar = limit + 1;
  // The difference in length is the least the distance can be, so the table can be skipped.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return tooFar;
  // Three rows of the table: a swap looks two rows back.
  const size_t width = b.size() + 1;
  std::vector<size_t> before(width), previous(width), current(width);
  for (size_t j = 0; j < width; ++j)
    previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j < width; ++j) {
      const size_t substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      size_t best = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
      // "ab" to "ba" costs before[0] + 1 = 1 here, against 2 without the swap.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        best = std::min(best, before[j - 2] + 1);
      }
      current[j] = best;
    }
    // Leaves the row just filled in previous, where the return reads it; current gets the oldest
    // row to overwrite.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return std::min(previous[b.size()], tooFar);
}

}  // namespace kelvast::text
