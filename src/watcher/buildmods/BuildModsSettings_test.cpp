// The settings of a "BUILD_MODS" run from [zephlane] and the command line.
#include "BuildModsSettings.h"

#include "config/ConfigModel.h"

#include <gtest/gtest.h>

using namespace zl::abap;
using namespace std::chrono_literals;

namespace {

TEST(BuildModsSettings, ConfiguredValuesOrDefaults)
{
    struct Case {
        std::optional<std::chrono::seconds> delay;
        std::optional<std::int64_t> attempts;
        std::int64_t expectedWait;
        std::uint64_t expectedTries;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, 300, 5},
        {0s, 1, 0, 1},
        {-5s, 0, -5, 0},
        {7s, 12, 7, 12},
        // A negative count is no try, not practically endless tries.
        {std::nullopt, -3, 300, 0},
    };
    for (const auto& c : cases) {
        config::ZephlaneSection zephlane;
        zephlane.delaybetweenmods = c.delay;
        zephlane.clientattempts = c.attempts;
        const auto settings = makeBuildModsSettings(mods::detail::TransportNumber{"QASK900001"}, zephlane);
        EXPECT_EQ(settings.waitBetweenTransportsSeconds, c.expectedWait);
        EXPECT_EQ(settings.maxTries, c.expectedTries);
        EXPECT_EQ(settings.selection, TransportSelection(mods::detail::TransportNumber{"QASK900001"}));
    }
}

} // namespace
