/*
 * Checks the threshold, the figures of the running machine, the caching of good and failed
 * readings, and the narrowing to a cgroup limit. The caching tests share the process-wide
 * notification, so each sets its own source and puts the default back at the end. The cgroup tests
 * write small files into a temporary folder and pass it as the cgroup root.
 */
#include "MemoryResource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace zl::platform;

TEST(MemoryResource, ThresholdIsSmallerOf64MiBAndOne128th)
{
    // 16 GiB / 128 would be 128 MiB, so the cap applies; for 4 GiB the quotient is the smaller
    // one.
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
    // 1 MiB available is below the 64 MiB threshold of an 8 GiB machine, so the first answer is
    // low.
    std::optional<MemoryFigures> figures = MemoryFigures{8ull << 30, 1ull << 20};
    int reads = 0;
    // The source captures locals by reference, so it must be replaced before the test returns. An
    // age of one hour keeps the first reading fresh throughout.
    n.setSource([&] { ++reads; return figures; }, std::chrono::hours(1));
    EXPECT_EQ(n.query(), true);
    // The source would now report plenty of memory, so only a cached answer can still be low.
    figures->availableBytes = 4ull << 30;
    EXPECT_EQ(n.query(), true) << "served from the cache";
    EXPECT_EQ(reads, 1);
    // Setting a source drops the cached state, and the zero age keeps later queries from being
    // answered from it.
    n.setSource([&] { return figures; }, std::chrono::milliseconds(0));
    EXPECT_EQ(n.query(), false);
    n.setSource([] { return std::optional<MemoryFigures>{}; }, std::chrono::milliseconds(0));
    EXPECT_EQ(n.query(), std::nullopt);
    n.setSource(nullptr);
}

TEST(MemoryResource, AFailedReadingIsCachedLikeAGoodOne)
{
    auto& n = LowMemoryNotification::instance();
    int reads = 0;
    n.setSource([&] { ++reads; return std::optional<MemoryFigures>{}; }, std::chrono::hours(1));
    EXPECT_EQ(n.query(), std::nullopt);
    EXPECT_EQ(n.query(), std::nullopt);
    // The second query also answered nullopt, yet without calling the source again.
    EXPECT_EQ(reads, 1);
    n.setSource(nullptr);
}

// A cgroup v2 folder with a 512 MiB limit, of which `current` is in use and
// `inactiveFile` is reclaimable page cache.
class CgroupLimit : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in the buffer itself, so it needs a string it may write to. Each
    // test object gets a folder of its own.
    std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "cgroup-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    ~CgroupLimit() override { std::filesystem::remove_all(root); }

    void write(const char* name, const std::string& text) const { std::ofstream(root / name) << text; }
    void limit(std::uint64_t current, std::uint64_t inactiveFile) const
    {
        write("memory.max", std::to_string(512ull << 20) + "\n");
        write("memory.current", std::to_string(current) + "\n");
        // Other keys stand before and after the wanted one, among them active_file, so the reader
        // has to match the whole key.
        write("memory.stat", "anon 1000\nfile 2000\nkernel 0\nactive_file 77\ninactive_file " +
                                 std::to_string(inactiveFile) + "\nslab 5\n");
    }
};

TEST_F(CgroupLimit, ReclaimableFileCacheCountsAsAvailable)
{
    // The result is the smaller of the machine's and the cgroup's figure, so the numbers below
    // hold only when the machine has at least 512 MiB available.
    const std::uint64_t machineAvailable = readMeminfo()->availableBytes;
    if (machineAvailable < (512ull << 20))
        GTEST_SKIP() << "the machine itself has less than the limit available";
    // Near the limit, but 400 MiB of it is page cache of steady database writes.
    limit(510ull << 20, 400ull << 20);
    auto figures = readMemoryFigures(root);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->totalBytes, 512ull << 20);
    // 510 - 400 leaves 110 MiB really in use, and 512 - 110 is 402.
    EXPECT_EQ(figures->availableBytes, 402ull << 20);
    EXPECT_GE(figures->availableBytes, lowMemoryThreshold(figures->totalBytes));

    // Without reclaimable cache the same usage is low memory.
    limit(510ull << 20, 0);
    figures = readMemoryFigures(root);
    EXPECT_EQ(figures->availableBytes, 2ull << 20);
    // The threshold for 512 MiB is 4 MiB, and only 2 MiB are left.
    EXPECT_LT(figures->availableBytes, lowMemoryThreshold(figures->totalBytes));

    // Usage past the limit, or more cache than usage, stays within bounds.
    limit(600ull << 20, 10ull << 20);
    // 600 - 10 is 590 MiB, past the limit, so nothing is left.
    EXPECT_EQ(readMemoryFigures(root)->availableBytes, 0u);
    limit(10ull << 20, 20ull << 20);
    // The cache is cut to the 10 MiB of usage, so nothing counts as used.
    EXPECT_EQ(readMemoryFigures(root)->availableBytes, 512ull << 20);

    // "max" is no limit: the machine's figures.
    write("memory.max", "max\n");
    EXPECT_GT(readMemoryFigures(root)->totalBytes, 512ull << 20);
}
