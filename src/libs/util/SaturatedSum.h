#pragma once
// Sums of usage counts that stay at the limit of a 64-bit count instead of
// overflowing: a count only has to tell how much something is used.
#include <cstdint>
#include <limits>

namespace zl::abap::util {

constexpr std::int64_t addSaturated(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

} // namespace zl::abap::util
