// The distance behind "did you mean": each kind of edit counts once, a swap of neighbours too.
#include "text/edit_distance.h"

#include <gtest/gtest.h>

namespace kelvast::text {
namespace {

TEST(EditDistance, CountsEachKindOfEditOnce) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;  // with a limit of 2: 3 means "farther"
  } cases[] = {
      {"env", "env", 0},
      {"", "", 0},
      {"evn", "env", 1},            // neighbours swapped
      {"vne", "env", 2},            // a swap is of neighbours only
      {"en", "env", 1},             // a deletion
      {"envv", "env", 1},           // an insertion
      {"emv", "env", 1},            // a substitution
      {"Name", "name", 1},          // case counts
      {"new_name", "new-name", 1},  //
      {"note", "name", 2},
      {"tarce", "trace", 1},
      {"rnu-remote", "run-remote", 1},
      {"ab", "ba", 1},
      {"abc", "ca", 3},  // a swapped pair is not edited again
      {"zzzz", "env", 3},
      {"", "env", 3},
      {"env", "", 3},
      {"x", "", 1},
      {"workspace", "workspcae", 1},
      {"password", "password-stdin", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b, 2), c.distance) << c.a << " -> " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a, 2), c.distance) << c.b << " -> " << c.a;
  }
}

TEST(EditDistance, FartherThanTheLimitIsLimitPlusOne) {
  EXPECT_EQ(editDistance("abcdef", "ghijkl", 6), 6u);
  EXPECT_EQ(editDistance("abcdef", "ghijkl", 5), 6u);
  EXPECT_EQ(editDistance("abcdef", "ghijkl", 0), 1u);
  EXPECT_EQ(editDistance("same", "same", 0), 0u);
}

}  // namespace
}  // namespace kelvast::text
