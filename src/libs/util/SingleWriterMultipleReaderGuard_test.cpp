/*
 * Checks the guard against real child processes and against a second guard in the same process. A
 * child from holdInChild takes the lock and stops at a release point, while the test tries for the
 * same lock through its own guard. FakeClock replaces both sleeping and the time, so timeouts are
 * checked to the millisecond without waiting, and a test can free the lock at a chosen sleep. The
 * lock files lie in the fixture's temporary folder, and the captured log shows what each step
 * wrote.
 */
#include "SingleWriterMultipleReaderGuard.h"
#include "testing/CapturedLog.h"
#include "testing/ForkedChild.h"
#include "testing/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zl::abap::util;
using namespace std::chrono_literals;
using zl::abap::testing::CapturedLog;
using zl::abap::testing::ForkedChild;
using zl::abap::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using Guard = SingleWriterMultipleReaderGuard;

namespace {

// A clock that only moves when the lock loop sleeps; `onSleep` runs at each sleep.
struct FakeClock {
    // Starts at the clock's epoch, so subtracting a default time_point gives the total time slept.
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void()> onSleep;

    // The returned functions keep a pointer to this clock, so it must outlive the guard that uses
    // them; the tests declare the clock first. The 10ms is the pause between two tries.
    LockPolling polling()
    {
        return {10ms, {[this](std::chrono::milliseconds pause) {
                           // Recorded before the hook runs, so during the first sleep the hook
                           // already sees a size of 1.
                           sleeps.push_back(pause);
                           now += pause;
                           if (onSleep)
                               onSleep();
                       },
                       [this] { return now; }}};
    }
};

std::string expectedTimeout(const char* mode, const std::string& name, const fs::path& file, int ms)
{
    return fmt::format("Timeout waiting for interprocess {} lock. Lock: '{}'. File: '{}'. Timeout: {}ms.", mode, name,
                       file.string(), ms);
}

class GuardTest : public ::testing::Test {
protected:
    // Each call opens the lock file anew, so two guards from here compete like two processes. It
    // reads resolver_ when called, which lets a test replace the resolver beforehand.
    std::unique_ptr<Guard> makeGuard(const std::wstring& name = L"PRD_PHD", LockPolling polling = {})
    {
        return std::make_unique<Guard>(name, log_.iLogger(), resolver_, std::move(polling));
    }

    static Guard::Holder take(Guard& guard, LockMode mode, std::chrono::milliseconds timeout)
    {
        return mode == LockMode::Exclusive ? guard.WaitToWrite(timeout) : guard.WaitToRead(timeout);
    }

    // A child process holding `mode` on "PRD_PHD". After the first release it ends its
    // hold (the guard's DoneReading/DoneWriting), says so, and stays alive until the next.
    std::unique_ptr<ForkedChild> holdInChild(LockMode mode)
    {
        // The guard is built inside the child, after the fork, so the child has its own open file
        // and does not share one with the parent.
        auto child = std::make_unique<ForkedChild>([this, mode](const ForkedChild::Side& side) {
            const auto guard = makeGuard();
            {
                const auto hold = take(*guard, mode, 0ms);
                side.signalReady();
                side.waitForRelease();
            }
            // Sent after the inner scope has ended, so the parent's second waitReady returns only
            // once the lock has been released.
            side.signalReady();
            side.waitForRelease();
            return 0;
        });
        // An ASSERT would not compile here, since it returns without a value and this function
        // must return the child.
        EXPECT_TRUE(child->waitReady());
        return child;
    }

    TempDir dir_;
    // Keeps the lock files in the test's own folder, away from real locks and from other test
    // runs.
    LockFileResolver resolver_ = [this](std::string_view category, std::string_view name) {
        return lockFilePathUnder(dir_.path(), category, name);
    };
    CapturedLog log_;
};

} // namespace

TEST_F(GuardTest, ReadersInSeveralProcessesHoldTogetherAndKeepAWriterOut)
{
    std::vector<std::unique_ptr<ForkedChild>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(holdInChild(LockMode::Shared));

    FakeClock clock;
    const auto guard = makeGuard(L"PRD_PHD", clock.polling());
    { const auto alsoReading = guard->WaitToRead(0ms); }
    try {
        // The shared hold taken just before has already ended, so only the children's locks stand
        // in the way.
        const auto writing = guard->WaitToWrite(0ms);
        FAIL() << "a writer got in among readers";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), expectedTimeout("write", "PRD_PHD", guard->lockFile(), 0));
    }
    EXPECT_TRUE(clock.sleeps.empty()) << "a zero timeout tries once";
}

TEST_F(GuardTest, AWaitThatTimesOutNamesModeLockFileAndTimeout)
{
    struct Case {
        LockMode held;
        LockMode asked;
        std::chrono::milliseconds timeout;
        const char* mode;
        std::size_t sleeps;
    };
    // The number of sleeps is the timeout divided by the 10ms pause, rounded up. 50ms takes 5
    // sleeps; 25ms takes 3, of 10, 10 and 5, because the last pause is cut to the time that
    // remains; 0ms takes none.
    const Case cases[] = {
        {LockMode::Shared, LockMode::Exclusive, 50ms, "write", 5},
        {LockMode::Exclusive, LockMode::Shared, 25ms, "read", 3},
        {LockMode::Exclusive, LockMode::Shared, 0ms, "read", 0},
        {LockMode::Exclusive, LockMode::Exclusive, 0ms, "write", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} for {}ms", c.mode, c.timeout.count()));
        const auto holder = holdInChild(c.held);
        FakeClock clock;
        const auto guard = makeGuard(L"PRD_PHD", clock.polling());
        try {
            const auto hold = take(*guard, c.asked, c.timeout);
            FAIL() << "got the lock";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), expectedTimeout(c.mode, "PRD_PHD", guard->lockFile(), int(c.timeout.count())));
        }
        EXPECT_EQ(clock.sleeps.size(), c.sleeps);
        // Without the shortened last pause the 25ms row would end at 30ms.
        EXPECT_EQ(clock.now - std::chrono::steady_clock::time_point{}, c.timeout) << "the deadline is kept exactly";
    }
}

TEST_F(GuardTest, AWaitingWriterGetsTheLockOnceTheReaderLetsGo)
{
    struct Case {
        const char* label;
        bool readerEnds; // else it calls DoneReading and lives on
        std::chrono::milliseconds timeout;
    };
    // With the fake clock an hour costs nothing. The max() row covers the wait without a deadline,
    // where adding the timeout to the current time would overflow.
    const Case cases[] = {
        {"DoneReading", false, 3600000ms},
        {"reader process ends", true, std::chrono::milliseconds::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto reader = holdInChild(LockMode::Shared);
        FakeClock clock;
        // Runs inside WaitToWrite. The first sleep proves that the first try failed against the
        // reader; only then does the reader let go, and later sleeps do nothing.
        clock.onSleep = [&] {
            if (clock.sleeps.size() != 1)
                return;
            if (c.readerEnds) {
                reader->kill(SIGKILL);
                // The kill alone does not wait; once the child has been reaped its files are
                // closed and the next try can succeed.
                reader->wait();
            } else {
                reader->release();
                // This is the child's second signal, sent after its DoneReading. A failed ASSERT
                // leaves only this lambda, not the test.
                ASSERT_TRUE(reader->waitReady());
            }
        };
        const auto guard = makeGuard(L"PRD_PHD", clock.polling());

        { const auto writing = guard->WaitToWrite(c.timeout); }

        EXPECT_EQ(clock.sleeps.size(), 1u) << "taken at the first try after the reader let go";
        if (!c.readerEnds) {
            // Signal 0 delivers nothing and only asks whether the process exists. It does, so the
            // lock was freed by DoneReading and not by the end of the process.
            EXPECT_EQ(::kill(reader->pid(), 0), 0) << "the reader process is still there";
        }
    }
}

TEST_F(GuardTest, TwoGuardsOfOneNameInOneProcessExcludeEachOther)
{
    const auto first = makeGuard();
    const auto second = makeGuard();
    {
        const auto writing = first->WaitToWrite(0ms);
        EXPECT_THROW((void)second->WaitToRead(0ms), std::runtime_error);
        EXPECT_THROW((void)second->WaitToWrite(0ms), std::runtime_error);
    }
    {
        const auto reading = first->WaitToRead(0ms);
        // The returned hold is a temporary that ends with this statement, so the refusal on the
        // next line comes from the first guard's reading alone.
        EXPECT_NO_THROW((void)second->WaitToRead(0ms));
        EXPECT_THROW((void)second->WaitToWrite(0ms), std::runtime_error);
    }
    EXPECT_NO_THROW((void)second->WaitToWrite(0ms));
}

TEST_F(GuardTest, AProgramStartedByAHolderDoesNotKeepTheLock)
{
    // The started program outlives its parent; as subreaper this test can reap it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The holder passes on the program's process id through this file, since the program is its
    // child and not the test's.
    const fs::path pidFile = dir_.path() / "started.pid";
    ForkedChild holder([&](const ForkedChild::Side& side) {
        const auto guard = makeGuard();
        const auto writing = guard->WaitToWrite(0ms);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The program sleeps for a minute and may outlive its parent, so it must not keep the
        // test's output open.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn takes its arguments as pointers to non-const char, hence arrays instead of
        // literals.
        char program[] = "/bin/sleep";
        char seconds[] = "60";
        char* argv[] = {program, seconds, nullptr};
        pid_t started = 0;
        if (posix_spawn(&started, program, &actions, nullptr, argv, environ) != 0)
            return 4;
        // The temporary stream is closed at the end of this statement, so the number is in the
        // file before the parent is told to read it.
        std::ofstream(pidFile) << started;
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    ASSERT_TRUE(holder.waitReady());
    pid_t started = 0;
    std::ifstream(pidFile) >> started;
    ASSERT_GT(started, 0);
    // Ends the program on every way out of the test, a failed ASSERT included. The waitpid can
    // reap it because it passes to this process when the holder dies.
    struct Reap {
        pid_t pid;
        ~Reap()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{started};

    const auto guard = makeGuard();
    // Shows that the lock really is held, without which the success at the end would prove
    // nothing.
    EXPECT_THROW((void)guard->WaitToRead(0ms), std::runtime_error);
    // Killed, so no unlock runs: only the end of its open file can free the lock.
    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);

    // The program must still be running for the last check to mean anything: had it inherited the
    // open lock file, it would now keep the lock.
    ASSERT_EQ(::kill(started, 0), 0) << "the started program still runs";
    EXPECT_NO_THROW((void)guard->WaitToWrite(0ms));
}

TEST_F(GuardTest, EveryStepIsLoggedAndTheHolderReleases)
{
    const auto guard = makeGuard(L"Ä/x_PHD");
    // Bytes other than plain letters become an underscore and two hex digits: Ä is c3 84 in UTF-8,
    // the slash is 2f, and the underscore itself is 5f. So the slash makes no subfolder, and an
    // underscore in a name cannot be taken for an escape.
    const fs::path expectedFile = dir_.path() / "private" / "locks" / "interprocess" / "_c3_84_2fx_5fPHD.lock";
    EXPECT_EQ(guard->lockFile(), expectedFile);
    EXPECT_THAT(log_.lines("debug"),
                ElementsAre(fmt::format("SWMRG initialized. Lock: 'Ä/x_PHD'. File: '{}'", expectedFile.string())));

    { const auto writing = guard->WaitToWrite(0ms); }
    { const auto reading = guard->WaitToRead(0ms); }

    const std::string prefix = fmt::format("pid/tid: {}/{} -- ", ::getpid(), ::gettid());
    // The test never calls DoneWriting or DoneReading; those lines come from the holders as their
    // scopes end.
    EXPECT_THAT(log_.lines("trace"),
                ElementsAre(prefix + "WaitToWrite -- start (Ä/x_PHD)", prefix + "WaitToWrite -- end (Ä/x_PHD)",
                            prefix + "DoneWriting -- start (Ä/x_PHD)", prefix + "DoneWriting -- end (Ä/x_PHD)",
                            prefix + "WaitToRead -- start (Ä/x_PHD)", prefix + "WaitToRead -- end (Ä/x_PHD)",
                            prefix + "DoneReading -- start (Ä/x_PHD)", prefix + "DoneReading -- end (Ä/x_PHD)"));
    // A new guard gets the write lock at once, so neither hold was left behind.
    const auto other = makeGuard(L"Ä/x_PHD");
    EXPECT_NO_THROW((void)other->WaitToWrite(0ms));
}

TEST_F(GuardTest, AMovedHolderReleasesOnce)
{
    const auto guard = makeGuard();
    const auto other = makeGuard();
    {
        auto first = guard->WaitToWrite(0ms);
        auto second = std::move(first);
        // The move must not unlock: the hold now belongs to the second holder and still keeps a
        // reader out.
        EXPECT_THROW((void)other->WaitToRead(0ms), std::runtime_error);
    }
    // Both holders have been destroyed, but the moved-from one releases nothing. Counted before
    // the last line, whose own write hold would add a second match.
    EXPECT_EQ(std::ranges::count_if(log_.lines("trace"),
                                    [](const std::string& line) { return line.find("DoneWriting -- end") != line.npos; }),
              1);
    EXPECT_NO_THROW((void)other->WaitToWrite(0ms));
}

TEST_F(GuardTest, ALockFileThatCannotBeOpenedGivesTheLockFailureText)
{
    const fs::path lockFile = dir_.path() / "private" / "locks" / "interprocess" / "PRD_5fPHD.lock";
    fs::create_directories(lockFile.parent_path());
    // ELOOP is the error of an open that is told not to follow a link, so a link in the lock
    // file's place is refused, not followed.
    fs::create_symlink(dir_.path() / "elsewhere", lockFile);
    try {
        makeGuard();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // Only the beginning is compared, because the text ends with the system's own description
        // of the error.
        EXPECT_THAT(e.what(), StartsWith(fmt::format("Interprocess lock failure. Lock: 'PRD_PHD'. File: '{}'. Mode: "
                                                     "init. Op: open. Timeout: 0ms. Error code: {}. Message: Cannot "
                                                     "open lock file",
                                                     lockFile.string(), ELOOP)));
    }
}

TEST_F(GuardTest, AResolverFailurePropagatesUnchanged)
{
    resolver_ = [](std::string_view, std::string_view) -> fs::path {
        // filesystem_error derives from std::system_error, the type openLockFile() converts. It
        // still arrives unchanged because the resolver runs before that try block is entered.
        throw fs::filesystem_error("no folder", std::make_error_code(std::errc::permission_denied));
    };
    EXPECT_THROW(makeGuard(), fs::filesystem_error);
}

TEST_F(GuardTest, AnUnlockThatFailsInAHolderIsLoggedNotThrown)
{
    const auto guard = makeGuard();
    // Take the guard's descriptor away behind its back, so that unlocking fails (EBADF).
    const auto closeGuardDescriptor = [&] {
        // Each entry here is a link named after a descriptor number and pointing to the file it
        // has open, which finds the guard's descriptor without access to its members.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            // With an error code, an entry that cannot be read gives an empty path and does not
            // match, instead of throwing.
            std::error_code error;
            if (fs::read_symlink(entry.path(), error) == guard->lockFile()) {
                ::close(std::stoi(entry.path().filename().string()));
                return true;
            }
        }
        return false;
    };
    {
        // The lock is taken first, so that the end of this scope has an unlock to attempt on the
        // closed descriptor.
        const auto writing = guard->WaitToWrite(0ms);
        ASSERT_TRUE(closeGuardDescriptor());
    }
    EXPECT_THAT(log_.lines("error"),
                ElementsAre(StartsWith(fmt::format("Interprocess lock failure. Lock: 'PRD_PHD'. File: '{}'. Mode: "
                                                   "write. Op: unlock. Timeout: 0ms. Error code: {}. Message: ",
                                                   guard->lockFile().string(), EBADF))));
    try {
        // No read hold is needed for this: the unlock fails on the missing descriptor either way,
        // and the call only decides the words "read" and "unlock_sharable".
        guard->DoneReading();
        FAIL() << "a direct call reports the failure";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Mode: read. Op: unlock_sharable. Timeout: 0ms."));
    }
}
