/*
 * Runs clientAttemptsOrDefault over an unset, a positive, a zero, a negative and a very large
 * count: -1 must give 0, and 5000000000 must not be cut to 32 bits.
 */
#include "ClientAttempts.h"

#include "ConfigModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace zl::abap::config;

TEST(ClientAttempts, ConfiguredCountOrFive)
{
    struct Case {
        std::optional<std::int64_t> configured;
        std::uint64_t expected;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, 5}, {1, 1}, {0, 0}, {-1, 0}, {5000000000, 5000000000}}) {
        ZephlaneSection settings;
        settings.clientattempts = c.configured;
        EXPECT_EQ(clientAttemptsOrDefault(settings), c.expected);
    }
}
