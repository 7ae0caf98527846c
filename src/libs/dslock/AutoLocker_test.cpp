/*
 * Checks AutoLocker, a named lock backed by a file below the user data folder, first between
 * objects and threads of one process, then between processes, and last between accounts. The
 * fixture must publish its configuration before a locker is built, since that tells the locker
 * where the lock folder belongs. Tests pass in a callback that stands for the wait between
 * attempts, so they decide what happens during a wait and can count waits. A callback that throws
 * or ends the process turns an unexpected wait into a failure.
 */
#include "AutoLocker.h"

#include "config/testing/ConfigPerTest.h"
#include "config/testing/ConfigText.h"
#include "util/AgentExceptions.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <stdexcept>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using zl::abap::dslock::AutoLocker;
using zl::abap::dslock::LockerParams;
using zl::abap::testing::ForkedChild;
namespace dslock = zl::abap::dslock;
namespace util = zl::abap::util;
namespace srvutil = zl::abap::srvutil;
namespace zltest = zl::abap::testing;

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* holderText = L"SUtil::isTableToIgnore";
// The record expected when the lock becomes free during the second wait: two attempts fail, each
// followed by a wait, and the third succeeds.
const std::vector<std::chrono::milliseconds> twoWaits{2000ms, 2000ms};

LockerParams tablesToIgnore(const wchar_t* destination)
{
    return {dslock::tablesToIgnoreLockKind, _bstr_t(destination), _bstr_t(L"None"), _bstr_t(L"")};
}

// The iterator opens a descriptor of its own, which is counted too, so only the difference between
// two calls means anything.
std::size_t openDescriptorCount()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// Records every wait and runs the step given for the n-th one (counted from 1).
// A wait that never ends is cut short, so a broken lock fails instead of hanging.
struct ScriptedSleeper {
    // The wait is recorded before this limit is compared, so 100 waits pass and the 101st throws.
    static constexpr std::size_t maxWaits = 100;
    std::vector<std::chrono::milliseconds> waits;
    std::function<void(std::size_t)> onWait = [](std::size_t) {};

    // The returned callback keeps a pointer to this object, which must therefore stay in place
    // until the locker's constructor has returned. It looks up onWait at each call, so a step set
    // after this call still takes effect.
    dslock::Sleeper sleeper()
    {
        return [this](std::chrono::milliseconds d) {
            waits.push_back(d);
            if (waits.size() > maxWaits)
                throw std::runtime_error("the lock was never acquired");
            onWait(waits.size());
        };
    }

    // Runs `step` at the n-th wait.
    void at(std::size_t n, std::function<void()> step)
    {
        // Replaces an earlier step, so one sleeper holds a single step. The equality test makes it
        // run once, however many waits follow.
        onWait = [n, step = std::move(step)](std::size_t count) {
            if (count == n)
                step();
        };
    }
};

// The lock must be free: a wait fails the test and ends the locker's wait.
dslock::Sleeper failOnWait()
{
    return [](std::chrono::milliseconds) {
        // ADD_FAILURE records the failure but returns, so without the throw the locker would go on
        // retrying a lock that stays held.
        ADD_FAILURE() << "the lock should have been free";
        throw std::runtime_error("unexpected wait");
    };
}

// In a child process: a wait means the lock was not free; end the child with `code`.
dslock::Sleeper exitOnWait(int code)
{
    // _Exit skips exit handlers and static destructors, so the child does not run the teardown it
    // inherited from the test program.
    return [code](std::chrono::milliseconds) { std::_Exit(code); };
}

class AutoLockerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Mode 0711: other accounts can pass through the folder without listing it. The account
        // tests need this to reach the lock folder below.
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        zltest::republishG_Config(zltest::parseConfigText(zltest::configText(
            {{"settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '{}'\nkey = ''\niv = ''\n",
                                      userData().string())}})));

        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        // Only level and message are written, with no time, so that a test can compare the log
        // text in full.
        sink->set_pattern("%l|%v");
        // The registry of logger names lasts as long as the test program.
        static int tests = 0;
        auto spd = std::make_shared<spdlog::logger>("dslock-test-" + std::to_string(++tests), sink);
        // Lets debug lines reach the log, and makes an empty log prove that nothing was logged at
        // any level.
        spd->set_level(spdlog::level::trace);
        logger_ = util::LoggerManager::instance().create(spd);
    }

    fs::path userData() const { return dir_.path() / "data"; }
    fs::path lockFolder() const { return userData() / "private" / "locks" / "dataset"; }

    // A child process that holds the lock of `destination` until released or killed.
    std::unique_ptr<ForkedChild> holdInChild(const wchar_t* destination)
    {
        auto child = std::make_unique<ForkedChild>([this, destination](const ForkedChild::Side& side) {
            auto params = tablesToIgnore(destination);
            // If the lock is not free, the child exits with 10 before it signals, so a ready child
            // is one that holds the lock.
            auto locker = std::make_unique<AutoLocker>(&params, logger_.get(), L"holder process", exitOnWait(10));
            // Signalling only after the constructor has returned means the parent cannot race the
            // child for the lock.
            side.signalReady();
            side.waitForRelease();
            locker.reset();
            return 0;
        });
        // A fatal assertion cannot be used in a function that returns a value, so the test carries
        // on after a failure here.
        EXPECT_TRUE(child->waitReady());
        return child;
    }

    // A child process that takes the lock of `destination` as another account.
    int lockAsAccount(uid_t uid, gid_t gid, const wchar_t* destination, dslock::Sleeper sleeper)
    {
        // Capturing by reference works because the child is waited for before this function
        // returns. The result is 0 when the lock was taken, 20 when the account could not be
        // changed, or else the code with which the sleeper ended the child.
        ForkedChild child([&](const ForkedChild::Side&) {
            if (!zltest::becomeAccount(uid, gid))
                return 20;
            auto params = tablesToIgnore(destination);
            AutoLocker locker(&params, logger_.get(), holderText, sleeper);
            return 0;
        });
        return child.wait();
    }

    zltest::TempDir dir_;
    // The sink refers to this stream, so nothing may log through logger_ once the fixture is gone.
    std::ostringstream log_;
    std::shared_ptr<util::ILogger> logger_;
};

} // namespace

TEST_F(AutoLockerTest, FreeLockIsTakenAtOnceAndReleasedByTheDestructor)
{
    auto params = tablesToIgnore(L"QAS");
    {
        AutoLocker locker(&params, logger_.get(), holderText, failOnWait());
        EXPECT_TRUE(locker.isLocked());
    }
    // Taking the same lock without a wait shows that leaving the scope above released it.
    AutoLocker again(&params, logger_.get(), holderText, failOnWait());
    EXPECT_TRUE(again.isLocked());
    EXPECT_EQ(log_.str(), "");
}

TEST_F(AutoLockerTest, LockFileIsTheEscapedMutexNameInASharedFolder)
{
    auto params = tablesToIgnore(L"QAS");
    AutoLocker locker(&params, logger_.get(), holderText, failOnWait());
    // The underscore of the mutex name becomes _5f, its hexadecimal ASCII code; the log texts
    // below show the name unescaped.
    const fs::path file = lockFolder() / "Tavren_5fTablesToIgnoreQAS.lock";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    ASSERT_EQ(::stat(lockFolder().c_str(), &info), 0);
    // The set-group-ID bit gives new files the folder's group, so lock files made by different
    // accounts stay shared through mode 0660.
    EXPECT_EQ(info.st_mode & 07777, 02770u);
}

TEST_F(AutoLockerTest, SecondLockerRetriesEvery2000msUntilTheFirstIsGone)
{
    auto params = tablesToIgnore(L"QAS");
    auto first = std::make_unique<AutoLocker>(&params, logger_.get(), holderText);
    ScriptedSleeper sleeper;
    // The release happens inside the third wait, so the fourth attempt succeeds and three waits
    // are recorded. Both lockers live in one thread, which shows that a thread does not get a lock
    // again just because it already holds it.
    sleeper.at(3, [&] { first.reset(); });
    AutoLocker second(&params, logger_.get(), holderText, sleeper.sleeper());
    EXPECT_TRUE(second.isLocked());
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms, 2000ms}));
}

TEST_F(AutoLockerTest, LockersInOtherThreadsExcludeEachOther)
{
    auto params = tablesToIgnore(L"QAS");
    auto first = std::make_unique<AutoLocker>(&params, logger_.get(), holderText);
    ScriptedSleeper sleeper;
    sleeper.at(2, [&] { first.reset(); });
    // The step destroys the first locker from the new thread, so release must not depend on the
    // thread that took the lock. The join comes before the waits are read.
    std::thread([&] { AutoLocker second(&params, logger_.get(), holderText, sleeper.sleeper()); }).join();
    EXPECT_EQ(sleeper.waits, twoWaits);
}

TEST_F(AutoLockerTest, DifferentDestinationsDoNotWaitForEachOther)
{
    auto qas = tablesToIgnore(L"QAS");
    auto prd = tablesToIgnore(L"PRD");
    AutoLocker first(&qas, logger_.get(), holderText, failOnWait());
    AutoLocker second(&prd, logger_.get(), holderText, failOnWait());
    EXPECT_TRUE(first.isLocked());
    EXPECT_TRUE(second.isLocked());
}

TEST_F(AutoLockerTest, AbortEndsTheWaitAndLeavesNothingOpen)
{
    auto params = tablesToIgnore(L"QAS");
    auto first = std::make_unique<AutoLocker>(&params, logger_.get(), holderText);
    // Counted while the first locker is alive, so its own descriptors belong to the baseline.
    const auto descriptorsBefore = openDescriptorCount();
    ScriptedSleeper sleeper;
    sleeper.at(2, [&] { logger_->setAbort(true); });
    // No destructor runs for an object whose constructor throws, so the constructor itself must
    // close whatever it opened.
    EXPECT_THROW(AutoLocker(&params, logger_.get(), holderText, sleeper.sleeper()), util::ILoggerAbortException);
    EXPECT_EQ(sleeper.waits, twoWaits);
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);

    // The flag lives in the logger that all lockers here share, so it is cleared before the next
    // one is built.
    logger_->setAbort(false);
    first.reset();
    AutoLocker next(&params, logger_.get(), holderText, failOnWait());
    EXPECT_TRUE(next.isLocked());
}

TEST_F(AutoLockerTest, UnknownKindThrowsAndTakesNothing)
{
    LockerParams params{28, _bstr_t(L"QAS"), _bstr_t(L"None"), _bstr_t(L"")};
    try {
        AutoLocker locker(&params, logger_.get(), L"Caller::method", failOnWait());
        FAIL() << "no exception";
    } catch (const srvutil::SrvException& e) {
        EXPECT_STREQ(e.getMessage(), L"Unknown lock type used in Caller::method");
    }
    // The kind is rejected before anything is created on disk.
    EXPECT_FALSE(fs::exists(lockFolder()));
}

TEST_F(AutoLockerTest, LockThatCannotBeOpenedIsLoggedAndRetried)
{
    auto params = tablesToIgnore(L"QAS");
    const auto blocker = lockFolder() / "Tavren_5fTablesToIgnoreQAS.lock";
    fs::create_directories(blocker); // a folder where the lock file belongs
    ScriptedSleeper sleeper;
    // Removing the folder in the first wait lets the second attempt create the file, hence exactly
    // one wait.
    sleeper.onWait = [&](std::size_t) { fs::remove(blocker); };
    AutoLocker locker(&params, logger_.get(), holderText, sleeper.sleeper());
    EXPECT_EQ(sleeper.waits.size(), 1u);
    // The message brings its own \r\n and the logger adds the last \n.
    EXPECT_EQ(log_.str(), "debug|ERROR in Kestrovan: None| CreateMutex failed  Tavren_TablesToIgnoreQAS "
                          "The parameter is incorrect.\r\n\n");
}

TEST_F(AutoLockerTest, SecondProcessWaitsUntilTheHolderReleases)
{
    auto holder = holdInChild(L"QAS");
    auto params = tablesToIgnore(L"QAS");
    ScriptedSleeper sleeper;
    sleeper.at(2, [&] {
        holder->release();
        // Waiting for the child to end makes sure the lock is free before the next attempt, which
        // keeps the count at exactly two.
        EXPECT_EQ(holder->wait(), 0);
    });
    AutoLocker locker(&params, logger_.get(), holderText, sleeper.sleeper());
    EXPECT_EQ(sleeper.waits, twoWaits);
}

TEST_F(AutoLockerTest, SecondProcessGetsTheLockSoonAfterReleaseInRealTime)
{
    auto holder = holdInChild(L"QAS");
    auto params = tablesToIgnore(L"QAS");
    ScriptedSleeper sleeper;
    sleeper.onWait = [&](std::size_t n) {
        if (n == 1)
            holder->release(); // the holder lets go on its own time
        // A short real pause gives the holder time to let go. With the limit of 100 waits it has
        // about half a second, and the number of waits varies from run to run.
        std::this_thread::sleep_for(5ms);
    };
    AutoLocker locker(&params, logger_.get(), holderText, sleeper.sleeper());
    EXPECT_GE(sleeper.waits.size(), 1u);
    EXPECT_EQ(holder->wait(), 0);
}

TEST_F(AutoLockerTest, HolderKilledWithSigkillFreesTheLockAtOnce)
{
    auto holder = holdInChild(L"QAS");
    holder->kill(SIGKILL);
    // A child ended by a signal is reported as 128 plus its number, here 137. SIGKILL leaves no
    // chance for a destructor, so the lock has to end with the process.
    EXPECT_EQ(holder->wait(), 128 + SIGKILL);
    auto params = tablesToIgnore(L"QAS");
    AutoLocker locker(&params, logger_.get(), holderText, failOnWait());
    EXPECT_TRUE(locker.isLocked());
}

TEST_F(AutoLockerTest, HolderInAnotherProcessDoesNotBlockOtherDestinations)
{
    auto holder = holdInChild(L"QAS");
    auto params = tablesToIgnore(L"PRD");
    AutoLocker locker(&params, logger_.get(), holderText, failOnWait());
    EXPECT_TRUE(locker.isLocked());
}

TEST_F(AutoLockerTest, ProgramStartedByTheHolderDoesNotKeepTheLock)
{
    auto params = tablesToIgnore(L"QAS");
    auto first = std::make_unique<AutoLocker>(&params, logger_.get(), holderText);
    pid_t child = -1;
    const char* argv[] = {"sleep", "30", nullptr};
    // A lock descriptor inherited by the started program could keep the lock held after the reset
    // below. The assertion also leaves the test before kill() could be given -1, which addresses
    // every process the caller may signal.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    first.reset();
    AutoLocker next(&params, logger_.get(), holderText, failOnWait());
    EXPECT_TRUE(next.isLocked());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(AutoLockerTest, AccountsOfTheFolderGroupShareTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    constexpr uid_t nobody = 65534;
    auto params = tablesToIgnore(L"QAS");
    struct stat info {};
    gid_t group = 0;
    {
        AutoLocker first(&params, logger_.get(), holderText, failOnWait());
        ASSERT_EQ(::stat(lockFolder().c_str(), &info), 0);
        group = info.st_gid;
        // A refused open would also lead to a wait and so to 10; the results of 0 below are what
        // prove that the account has access.
        EXPECT_EQ(lockAsAccount(nobody, group, L"QAS", exitOnWait(10)), 10) << "held by root: the other account waits";
    }
    EXPECT_EQ(lockAsAccount(nobody, group, L"QAS", exitOnWait(10)), 0) << "free: the other account takes it";
    EXPECT_EQ(lockAsAccount(nobody, group, L"PRD", exitOnWait(10)), 0) << "a new lock file in the shared folder";
}

TEST_F(AutoLockerTest, AccountOutsideTheGroupIsRefusedWithTheSystemText)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    constexpr uid_t nobody = 65534;
    // The short-lived locker below creates the folder and the file as root, so that the outsider
    // meets existing ones.
    auto params = tablesToIgnore(L"QAS");
    { AutoLocker first(&params, logger_.get(), holderText, failOnWait()); }
    // Runs in the child, whose log text is not visible to the parent, so the comparison travels
    // back as exit code 11 for a match or 12 for a mismatch.
    const auto deniedAndLogged = [this](std::chrono::milliseconds) {
        const bool logged = log_.str() == "debug|ERROR in Kestrovan: None| CreateMutex failed  "
                                          "Tavren_TablesToIgnoreQAS Access is denied.\r\n\n";
        std::_Exit(logged ? 11 : 12);
    };
    EXPECT_EQ(lockAsAccount(nobody, nobody, L"QAS", deniedAndLogged), 11);
}
