#include "MemoryResource.h"

#include <gtest/gtest.h>

using namespace zl::platform;

TEST(MemoryResource, ThresholdIsSmallerOf64MiBAndOne128th)
{
    EXPECT_EQ(lowMemoryThreshold(16ull << 30), 64ull << 20);
    EXPECT_EQ(lowMemoryThreshold(4ull << 30), 32ull << 20);
}

TEST(MemoryResource, ReadsThisMachine)
{
    const auto figures = readMemoryFigures();
    ASSERT_TRUE(figures);
    EXPECT_GT(figures->totalBytes, 0u);
    EXPECT_LE(figures->availableBytes, figures->totalBytes);
}

TEST(MemoryResource, NotificationFollowsSourceAndCaches)
{
    auto& n = LowMemoryNotification::instance();
    std::optional<MemoryFigures> figures = MemoryFigures{8ull << 30, 1ull << 20};
    int reads = 0;
    n.setSource([&] { ++reads; return figures; }, std::chrono::hours(1));
    EXPECT_EQ(n.query(), true);
    figures->availableBytes = 4ull << 30;
    EXPECT_EQ(n.query(), true) << "served from the cache";
    EXPECT_EQ(reads, 1);
    n.setSource([&] { return figures; }, std::chrono::milliseconds(0));
    EXPECT_EQ(n.query(), false);
    n.setSource([] { return std::optional<MemoryFigures>{}; }, std::chrono::milliseconds(0));
    EXPECT_EQ(n.query(), std::nullopt);
    n.setSource(nullptr);
}
