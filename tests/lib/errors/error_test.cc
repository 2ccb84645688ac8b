/*
 * Checks that a failed Result's error gains each wrap text in front of its message and keeps its
 * code, and that a success dereferences to its value.
 */
#include "lib/errors/error.h"

#include <gtest/gtest.h>

namespace pellar {
namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return Fail("odd number", ErrorCode::kInvalidArgument);
  return n / 2;
}

TEST(ErrorTest, WrapAddsContextAndKeepsCode) {
  auto r = Half(3);
  ASSERT_FALSE(r);
  Error wrapped = r.error().wrap("could not halve").wrap("outer");
  // The later wrap ends up outermost, and each prefix is joined by a colon and a space.
  EXPECT_EQ(wrapped.message(), "outer: could not halve: odd number");
  EXPECT_TRUE(wrapped.is(ErrorCode::kInvalidArgument));
  EXPECT_EQ(*Half(4), 2);
}

}  // namespace
}  // namespace pellar
