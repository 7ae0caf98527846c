/*
 * Tests the file locks against real files and real processes. The fixture gives each test a
 * temporary folder with one lock file, and holdInChild forks a process that keeps it locked until
 * released or killed. Handshakes between parent and child, not fixed waiting times, settle the
 * order of events. Timed locks run on a sleeper made of lambdas, whose pauses move a simulated
 * clock or release the holder.
 */
#include "FileLock.h"
#include "testing/BlockedLocks.h"
#include "testing/ForkedChild.h"
#include "testing/TempDir.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace zl::abap::util;
using zl::abap::testing::ForkedChild;
using zl::abap::testing::TempDir;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The umask belongs to the whole process, so it is put back at the end of the scope for the tests
// that follow.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

class FileLockTest : public ::testing::Test {
protected:
    FileLockTest() : file_(dir_.path() / "some.lock") { createLockFile(file_); }

    // A child process that holds the lock in `mode` until released.
    std::unique_ptr<ForkedChild> holdInChild(LockMode mode)
    {
        // The child opens the file itself: a descriptor inherited through fork would share its
        // lock with the parent and exclude nobody there.
        auto child = std::make_unique<ForkedChild>([this, mode](const ForkedChild::Side& side) {
            FileLock lock(file_);
            lock.lock(mode);
            side.signalReady();
            side.waitForRelease();
            return 0;
        });
        // Past this point the child holds the lock, so a refusal in the test is no matter of
        // timing.
        EXPECT_TRUE(child->waitReady());
        return child;
    }

    TempDir dir_;
    fs::path file_;
};

} // namespace

TEST_F(FileLockTest, ExclusiveHolderInAnotherProcessExcludesBothModes)
{
    auto child = holdInChild(LockMode::Exclusive);
    FileLock lock(file_);
    EXPECT_FALSE(lock.tryLock(LockMode::Shared));
    EXPECT_FALSE(lock.tryLock(LockMode::Exclusive));
    child->release();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_TRUE(lock.tryLock(LockMode::Exclusive));
}

TEST_F(FileLockTest, SharedHoldersCoexistAndExcludeAWriter)
{
    auto child = holdInChild(LockMode::Shared);
    FileLock reader(file_);
    EXPECT_TRUE(reader.tryLock(LockMode::Shared));
    reader.unlock();
    // The reader holds nothing now; the child's shared lock alone refuses the writer.
    EXPECT_FALSE(reader.tryLock(LockMode::Exclusive));
}

TEST_F(FileLockTest, TheEndOfTheHoldingProcessReleasesTheLock)
{
    auto child = holdInChild(LockMode::Exclusive);
    // SIGKILL lets no destructor run, so the release is the kernel's work.
    child->kill(SIGKILL);
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
    FileLock lock(file_);
    EXPECT_TRUE(lock.tryLock(LockMode::Exclusive));
}

TEST_F(FileLockTest, BlockingLockWaitsForTheHolder)
{
    auto child = holdInChild(LockMode::Exclusive);
    std::thread waiter([this] {
        FileLock lock(file_);
        lock.lock(LockMode::Shared);
    });
    // The holder is released once a waiter is seen; released earlier, the lock could be free
    // before the thread asks for it and the test would show no waiting.
    const bool waited = zl::abap::testing::waitUntilSomeoneWaitsForLock(file_);
    child->release();
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(child->wait(), 0);
}

// flock locks belong to the open file, unlike fcntl record locks, which would not conflict within
// one process.
TEST_F(FileLockTest, TwoOpensInOneProcessExcludeEachOther)
{
    FileLock first(file_);
    FileLock second(file_);
    first.lock(LockMode::Exclusive);
    EXPECT_FALSE(second.tryLock(LockMode::Shared));
    first.unlock();
    EXPECT_TRUE(second.tryLock(LockMode::Shared));
}

TEST_F(FileLockTest, ClosingReleasesAndMoveKeepsTheHold)
{
    FileLock other(file_);
    {
        FileLock lock(file_);
        lock.lock(LockMode::Exclusive);
        // The descriptor moves along, so the lock stays held until moved goes out of scope.
        FileLock moved(std::move(lock));
        EXPECT_FALSE(other.tryLock(LockMode::Shared));
    }
    EXPECT_TRUE(other.tryLock(LockMode::Shared));
}

TEST_F(FileLockTest, TimedLockPollsUntilTheTimeoutOnTheGivenClock)
{
    auto child = holdInChild(LockMode::Exclusive);
    // A clock that stands still except for the pauses, which makes the number of attempts exact.
    auto now = std::chrono::steady_clock::time_point{};
    std::vector<std::chrono::milliseconds> pauses;
    const LockPolling polling{std::chrono::milliseconds(10), {[&](std::chrono::milliseconds pause) {
                                                                  pauses.push_back(pause);
                                                                  now += pause;
                                                              },
                                                              [&] { return now; }}};
    FileLock lock(file_);
    EXPECT_FALSE(lock.tryLockFor(LockMode::Exclusive, std::chrono::milliseconds(35), polling));
    using std::chrono::milliseconds;
    // The attempts fall at 0, 10, 20, 30 and 35 ms; the last pause is cut to the 5 ms left.
    EXPECT_THAT(pauses, ::testing::ElementsAre(milliseconds(10), milliseconds(10), milliseconds(10), milliseconds(5)));

    pauses.clear();
    EXPECT_FALSE(lock.tryLockFor(LockMode::Shared, milliseconds(0), polling));
    EXPECT_TRUE(pauses.empty());
}

TEST_F(FileLockTest, TimedLockSucceedsOnceTheHolderReleases)
{
    auto child = holdInChild(LockMode::Exclusive);
    int polls = 0;
    // The first two attempts fail; the second pause ends the holder, so the third succeeds without
    // an hour of waiting.
    const LockPolling polling{std::chrono::milliseconds(10), {[&](std::chrono::milliseconds) {
                                  if (++polls == 2) {
                                      child->release();
                                      child->wait();
                                  }
                              }}};
    FileLock lock(file_);
    EXPECT_TRUE(lock.tryLockFor(LockMode::Exclusive, std::chrono::hours(1), polling));
    EXPECT_EQ(polls, 2);
}

TEST_F(FileLockTest, AnEndlessTimeoutWaitsWithoutOverflowingTheDeadline)
{
    auto child = holdInChild(LockMode::Exclusive);
    // milliseconds::max() does not fit a 64-bit nanosecond clock, so the deadline becomes the
    // clock's last moment. Three polls move the time about 30 years, still well before it.
    auto now = std::chrono::steady_clock::now();
    int polls = 0;
    const LockPolling polling{std::chrono::milliseconds(10), {[&](std::chrono::milliseconds pause) {
                                                                  // a decade per poll
                                                                  now += std::chrono::hours(24 * 365 * 10) + pause;
                                                                  if (++polls == 3) {
                                                                      child->release();
                                                                      child->wait();
                                                                  }
                                                              },
                                                              [&] { return now; }}};
    FileLock lock(file_);
    EXPECT_TRUE(lock.tryLockFor(LockMode::Exclusive, std::chrono::milliseconds::max(), polling));
    EXPECT_EQ(polls, 3);
}

TEST_F(FileLockTest, OpeningRefusesMissingFilesLinksAndFifos)
{
    const auto expectOpenFails = [](const fs::path& path, int error) {
        try {
            FileLock lock(path);
            ADD_FAILURE() << path << " opened";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), error) << path;
            EXPECT_THAT(e.what(), ::testing::HasSubstr(path.string()));
        }
    };
    expectOpenFails(dir_.path() / "missing.lock", ENOENT);
    fs::create_symlink(file_, dir_.path() / "link.lock");
    expectOpenFails(dir_.path() / "link.lock", ELOOP);
    ASSERT_EQ(::mkfifo((dir_.path() / "fifo.lock").c_str(), 0600), 0);
    // O_NONBLOCK lets the FIFO open without a writer; the check for a regular file then refuses it
    // with EINVAL.
    expectOpenFails(dir_.path() / "fifo.lock", EINVAL);
}

TEST_F(FileLockTest, ALockFileIsCreatedGroupWritableWhateverTheUmask)
{
    // Mask 077 turns the 0660 given to open into 0600, so the group bits show that fchmod ran.
    const UmaskScope umask(077);
    const fs::path file = dir_.path() / "new.lock";
    EXPECT_TRUE(createLockFile(file));
    EXPECT_EQ(modeOf(file), 0660);
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(FileLockTest, CreatingKeepsAnExistingFileAndNeverFollowsALink)
{
    std::ofstream(file_) << "kept";
    ::chmod(file_.c_str(), 0640);
    EXPECT_FALSE(createLockFile(file_));
    std::ifstream in(file_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    EXPECT_EQ(modeOf(file_), 0640);

    const fs::path target = dir_.path() / "target";
    // O_EXCL fails on the link itself; following it would create the target.
    fs::create_symlink(target, dir_.path() / "dangling.lock");
    EXPECT_FALSE(createLockFile(dir_.path() / "dangling.lock"));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(FileLockTest, LockFoldersAreSetgidAndGroupWritableWhateverTheUmask)
{
    // mkdir's own mode 0700 has no group bits, so those found below come from fchmod.
    const UmaskScope umask(077);
    const fs::path deep = dir_.path() / "a" / "b" / "c";
    createLockFolders(deep);
    for (const auto& folder : {dir_.path() / "a", dir_.path() / "a" / "b", deep})
        EXPECT_EQ(modeOf(folder), 02770) << folder;

    ::chmod(deep.c_str(), 0750);
    createLockFolders(deep); // an existing folder keeps its mode
    EXPECT_EQ(modeOf(deep), 0750);
}

TEST_F(FileLockTest, ALockFolderInPlaceOfAFileFails)
{
    EXPECT_THROW(createLockFolders(file_), fs::filesystem_error);
    // Here mkdir fails, because the parent is a regular file; above, nothing is missing and the
    // final directory check throws.
    EXPECT_THROW(createLockFolders(file_ / "below"), fs::filesystem_error);
}
