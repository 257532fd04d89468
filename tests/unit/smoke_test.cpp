/*
 * Checks that fail turns a message into an error Status.
 */
#include <gtest/gtest.h>

#include "error.h"

TEST(Error, FailCarriesMessage) {
  kelvast::Status s = kelvast::fail("boom");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "boom");
}
