/*
 * Checks saturating addition on both sides of each limit and on plain sums.
 */
#include "util/SaturatedSum.h"

#include <gtest/gtest.h>

namespace {

using zl::abap::util::addSaturated;
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(SaturatedSum, HoldsAtTheLimitsInsteadOfOverflowing)
{
    // kMax - 2 plus 2 reaches the limit exactly, and plus 3 would pass it by one. Operands of
    // opposite sign cannot overflow, so kMax + kMin is exactly -1.
    const struct {
        std::int64_t a, b, sum;
    } cases[] = {{2, 3, 5},          {kMax - 2, 2, kMax}, {kMax - 2, 3, kMax}, {kMax, kMax, kMax},
                 {kMin, -1, kMin},   {kMin + 1, -1, kMin}, {kMax, kMin, -1},   {-5, 3, -2}};
    for (const auto& c : cases)
        EXPECT_EQ(addSaturated(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

} // namespace
