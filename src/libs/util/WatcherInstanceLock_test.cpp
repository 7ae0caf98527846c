/*
 * Checks the lock's outcomes, its exact log lines and its ".pid" file against real lock files in a
 * temporary folder. The fixture joins a resolver rooted in that folder to a captured log, and
 * builds the expected lock path on its own to find or plant files there. A rival holder is a child
 * process, so the process id in a message can be told from the test's own. Tests that plant
 * something at the lock or ".pid" path do so before the call under test, and tables that compare
 * log lines take a new log for each row.
 */
#include "WatcherInstanceLock.h"
#include "testing/CapturedLog.h"
#include "testing/ForkedChild.h"
#include "testing/TempDir.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace zl::abap::util;
using zl::abap::testing::CapturedLog;
using zl::abap::testing::ForkedChild;
using zl::abap::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& file, const std::string& content)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

class WatcherInstanceLockTest : public ::testing::Test {
protected:
    std::expected<WatcherInstanceLock, WatcherInstanceLockError> acquire(const WatcherInstanceLockKey& key)
    {
        return tryAcquireWatcherInstanceLock(key, log_.logger(), resolver_);
    }

    fs::path lockFileOf(const WatcherInstanceLockKey& key) const
    {
        // Written out here instead of asking the resolver, so that a change of the folder layout
        // shows up as a failure.
        return dir_.path() / "private" / "locks" / "watcher" / (escapeLockName(makeInstanceLockName(key)) + ".lock");
    }

    // A child process that holds the lock of `key` until released.
    std::unique_ptr<ForkedChild> holdInChild(const WatcherInstanceLockKey& key)
    {
        // The child takes the lock in its own process, so the ".pid" file carries the child's id.
        // `lock` lives until the function returns, which is after waitForRelease().
        auto child = std::make_unique<ForkedChild>([this, key](const ForkedChild::Side& side) {
            const auto lock = acquire(key);
            // Leaving without signalReady() is the failure that the check on waitReady() below is
            // there to report.
            if (!lock)
                return 3;
            side.signalReady();
            side.waitForRelease();
            return 0;
        });
        // EXPECT, since the ASSERT macros need a function returning void.
        EXPECT_TRUE(child->waitReady()) << "the child could not take " << makeInstanceLockName(key);
        return child;
    }

    TempDir dir_;
    // dir_ is read through `this` at each call, and it is declared first so that it is destroyed
    // last.
    LockFileResolver resolver_ = [this](std::string_view category, std::string_view name) {
        return lockFilePathUnder(dir_.path(), category, name);
    };
    CapturedLog log_;
};

const WatcherInstanceLockKey kFootprintsPrd{"FOOTPRINTS", "PRD"};

} // namespace

TEST(WatcherInstanceLockNames, NameAndPidFileFollowTheLockFile)
{
    EXPECT_EQ(makeInstanceLockName(kFootprintsPrd), "ZL.ABAP.Watcher_FOOTPRINTS_PRD");
    EXPECT_EQ(pidDiagnosticsPath("/d/ZL.ABAP.Watcher_5fFOOTPRINTS_5fPRD.lock"),
              fs::path("/d/ZL.ABAP.Watcher_5fFOOTPRINTS_5fPRD.lock.pid"));
}

TEST_F(WatcherInstanceLockTest, AHolderInAnotherProcessGivesError0NamingItsPid)
{
    const auto holder = holdInChild(kFootprintsPrd);
    const fs::path lockFile = lockFileOf(kFootprintsPrd);
    // Each "_" of the lock name becomes "_5f" in the file name: ZL.ABAP.Watcher_FOOTPRINTS_PRD
    // turns into ZL.ABAP.Watcher_5fFOOTPRINTS_5fPRD.
    EXPECT_EQ(lockFile.filename(), "ZL.ABAP.Watcher_5fFOOTPRINTS_5fPRD.lock");
    EXPECT_EQ(readFile(pidDiagnosticsPath(lockFile)), std::to_string(holder->pid()) + "\n");

    const auto second = acquire(kFootprintsPrd);

    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), WatcherInstanceLockError::HeldElsewhere);
    // The number is pinned too, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(second.error()), 0);
    EXPECT_THAT(log_.lines("error"),
                ElementsAre(fmt::format("Single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at '{}' is already "
                                        "held (last reported PID {})",
                                        lockFile.string(), holder->pid())));
    // The refused process leaves the holder's id in place.
    EXPECT_EQ(readFile(pidDiagnosticsPath(lockFile)), std::to_string(holder->pid()) + "\n");
}

TEST_F(WatcherInstanceLockTest, WhichLocksOfOneMachineExcludeEachOther)
{
    struct Case {
        WatcherInstanceLockKey held;
        WatcherInstanceLockKey asked;
        bool excluded;
    };
    // acquire() uses the keys as given: INIT_BUILD_MAP and BUILD_MODS have separate lock files and
    // do not exclude each other until watcherLockFor has mapped both to
    // BUILD_MODE_EXCLUSIVE_ACTION. Letter case counts in the pipeline as well, so prd and PRD are
    // two locks.
    const Case cases[] = {
        {{"FOOTPRINTS", "PRD"}, {"FOOTPRINTS", "PRD"}, true},
        {{"FOOTPRINTS", "PRD"}, {"BUILD_MODS", "PRD"}, false},
        {{"INIT_BUILD_MAP", "PRD"}, {"BUILD_MODS", "PRD"}, false},
        {{"BUILD_MODE_EXCLUSIVE_ACTION", "PRD"}, {"BUILD_MODE_EXCLUSIVE_ACTION", "PRD"}, true},
        {{"BUILD_MODE_EXCLUSIVE_ACTION", "PRD"}, {"BUILD_MODE_EXCLUSIVE_ACTION", "QAS"}, false},
        {{"FOOTPRINTS", "prd"}, {"FOOTPRINTS", "PRD"}, false},
        // Escaping keeps these apart: "_" becomes _5f, "/" becomes _2f.
        {{"FOOTPRINTS", "A_B"}, {"FOOTPRINTS", "A/B"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(makeInstanceLockName(c.held) + " vs " + makeInstanceLockName(c.asked));
        // The rows reuse locks, FOOTPRINTS of PRD in the first two, so each holder has to be gone
        // before the next row starts its own.
        const auto holder = holdInChild(c.held);
        const auto asked = acquire(c.asked);
        EXPECT_EQ(!asked.has_value(), c.excluded);
    }
}

TEST_F(WatcherInstanceLockTest, TheHoldersPidFileDecidesTheSuffix)
{
    struct Case {
        const char* label;
        std::optional<std::string> content; // nothing: no ".pid" file
        std::string suffix;
        std::vector<std::string> debugLines; // besides "Opening ..."
    };
    const fs::path lockFile = lockFileOf(kFootprintsPrd);
    const fs::path pidFile = pidDiagnosticsPath(lockFile);
    const auto parseFailure = [&](const std::string& line) {
        return fmt::format("Failed to parse single-instance PID diagnostics file '{}' for lock "
                           "'ZL.ABAP.Watcher_FOOTPRINTS_PRD': '{}'",
                           pidFile.string(), line);
    };
    // The rule under test is: the first line up to the line feed, decimal digits only, no check of
    // the value. "4711\r\n" fails because the carriage return stays in the line, and the twenty
    // nines pass because the id is kept as text and not as a number.
    const Case cases[] = {
        {"digits without a line feed", "4711", " (last reported PID 4711)", {}},
        {"only the first line counts", "4711\nrubbish\n", " (last reported PID 4711)", {}},
        {"a stale id is not checked", "99999999999999999999\n", " (last reported PID 99999999999999999999)", {}},
        {"missing file", std::nullopt, "", {}},
        {"empty file", "", "", {parseFailure("")}},
        {"empty first line", "\n4711\n", "", {parseFailure("")}},
        {"sign", "+4711\n", "", {parseFailure("+4711")}},
        {"blank", " 4711\n", "", {parseFailure(" 4711")}},
        {"carriage return", "4711\r\n", "", {parseFailure("4711\r")}},
        {"letters", "pid\n", "", {parseFailure("pid")}},
    };
    // One child holds the lock for all rows; the rows only swap the ".pid" file, which a refused
    // attempt does not write.
    const auto holder = holdInChild(kFootprintsPrd);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(pidFile);
        if (c.content)
            writeFile(pidFile, *c.content);
        CapturedLog log;
        const auto second = tryAcquireWatcherInstanceLock(kFootprintsPrd, log.logger(), resolver_);
        ASSERT_FALSE(second.has_value());
        EXPECT_THAT(log.lines("error"),
                    ElementsAre(fmt::format("Single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at '{}' is "
                                            "already held{}",
                                            lockFile.string(), c.suffix)));
        auto debug = log.lines("debug");
        ASSERT_FALSE(debug.empty());
        EXPECT_THAT(debug.front(), HasSubstr("Opening single-instance lock"));
        // The opening line is logged before the lock is tried and so appears in each row; what
        // remains must match the table.
        debug.erase(debug.begin());
        EXPECT_EQ(debug, c.debugLines);
    }
}

TEST_F(WatcherInstanceLockTest, AnUnreadablePidFileIsADebugLineOnly)
{
    const auto holder = holdInChild(kFootprintsPrd);
    const fs::path lockFile = lockFileOf(kFootprintsPrd);
    fs::remove(pidDiagnosticsPath(lockFile));
    // A directory opens for reading but cannot be read, which leads to the exception path and not
    // to the silent path for a missing file.
    fs::create_directory(pidDiagnosticsPath(lockFile));

    EXPECT_FALSE(acquire(kFootprintsPrd).has_value());

    EXPECT_THAT(log_.lines("error"), ElementsAre(HasSubstr("is already held")));
    EXPECT_THAT(log_.lines("error").front(), ::testing::EndsWith("is already held"));
    EXPECT_THAT(log_.lines("debug"),
                ::testing::Contains(::testing::StartsWith(
                    fmt::format("Failed to read single-instance PID diagnostics for 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' "
                                "at '{}': ",
                                lockFile.string()))));
}

TEST_F(WatcherInstanceLockTest, AHolderKilledOutrightFreesTheLockAtOnce)
{
    auto holder = holdInChild(kFootprintsPrd);
    ASSERT_FALSE(acquire(kFootprintsPrd).has_value());

    // SIGKILL lets no destructor run in the child, so the release has to come from the kernel
    // closing its descriptors.
    holder->kill(SIGKILL);
    // Waiting comes before the next acquire, which could otherwise run while the child still
    // exists. 128 + SIGKILL is 137 with signal number 9.
    EXPECT_EQ(holder->wait(), 128 + SIGKILL);

    // The ".pid" file still names the dead child here, which does not matter, as only the file
    // lock is consulted.
    EXPECT_TRUE(acquire(kFootprintsPrd).has_value());
}

TEST_F(WatcherInstanceLockTest, TheLockLastsAsLongAsItsObject)
{
    const fs::path lockFile = lockFileOf(kFootprintsPrd);
    {
        auto first = acquire(kFootprintsPrd);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->lockFile(), lockFile);
        EXPECT_EQ(readFile(pidDiagnosticsPath(lockFile)), std::to_string(::getpid()) + "\n");
        EXPECT_THAT(log_.lines("debug"),
                    ElementsAre(fmt::format("Opening single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at '{}' "
                                            "for PID {}",
                                            lockFile.string(), ::getpid()),
                                fmt::format("Single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at '{}' acquired "
                                            "successfully for PID {}",
                                            lockFile.string(), ::getpid())));

        // A second open of the file, even in this process, is another holder.
        EXPECT_FALSE(acquire(kFootprintsPrd).has_value());
        // The lock goes over to `moved` without being released, so the next attempt is refused as
        // well.
        const WatcherInstanceLock moved = std::move(*first);
        EXPECT_FALSE(acquire(kFootprintsPrd).has_value());
    }
    EXPECT_TRUE(acquire(kFootprintsPrd).has_value());
    EXPECT_TRUE(fs::exists(pidDiagnosticsPath(lockFile))); // left for the next reader
}

TEST_F(WatcherInstanceLockTest, ALockFileThatCannotBeOpenedGivesError1)
{
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> plant;
        int errorCode;
    };
    const Case cases[] = {
        {"symbolic link", [this](const fs::path& f) { fs::create_symlink(dir_.path() / "elsewhere", f); }, ELOOP},
        {"directory", [](const fs::path& f) { fs::create_directory(f); }, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path lockFile = lockFileOf(kFootprintsPrd);
        // The resolver has not run yet, so the lock folder has to be made before anything can be
        // planted in it.
        fs::create_directories(lockFile.parent_path());
        fs::remove_all(lockFile);
        c.plant(lockFile);
        CapturedLog log;

        const auto result = tryAcquireWatcherInstanceLock(kFootprintsPrd, log.logger(), resolver_);

        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(static_cast<int>(result.error()), 1);
        EXPECT_THAT(log.lines("error"),
                    ElementsAre(::testing::StartsWith(
                        fmt::format("Failed to initialize single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at "
                                    "'{}': error code {} (",
                                    lockFile.string(), c.errorCode))));
        // The id is written only after the lock is won, so a failed open leaves no ".pid" file.
        EXPECT_FALSE(fs::exists(pidDiagnosticsPath(lockFile)));
        fs::remove_all(lockFile);
    }
}

TEST_F(WatcherInstanceLockTest, ALockThatCannotBeResolvedGivesError1WithAnEmptyPath)
{
    struct Case {
        const char* label;
        LockFileResolver resolver;
        std::string what;
    };
    const fs::path notAFolder = dir_.path() / "file";
    writeFile(notAFolder, "x");
    // One row fails while making folders below a regular file, the other with a plain
    // runtime_error; both end in CannotInitialize with the same opening words in the log, and with
    // an empty path because the resolver never returned one.
    const Case cases[] = {
        {"lock folder cannot be made",
         [&](std::string_view category, std::string_view name) { return lockFilePathUnder(notAFolder, category, name); },
         "Cannot create lock folder"},
        {"any other failure",
         [](std::string_view, std::string_view) -> fs::path { throw std::runtime_error("no configuration"); },
         "no configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CapturedLog log;
        const auto result = tryAcquireWatcherInstanceLock(kFootprintsPrd, log.logger(), c.resolver);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), WatcherInstanceLockError::CannotInitialize);
        EXPECT_THAT(log.lines("error"),
                    ElementsAre(::testing::AllOf(
                        ::testing::StartsWith("Failed to resolve single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' "
                                              "at '': "),
                        HasSubstr(c.what))));
    }
}

TEST_F(WatcherInstanceLockTest, APlantedPidFileIsNeverWrittenThrough)
{
    const fs::path lockFile = lockFileOf(kFootprintsPrd);
    fs::create_directories(lockFile.parent_path());
    const fs::path victim = dir_.path() / "victim";
    writeFile(victim, "precious\n");
    // The link sits where the new holder would write its id. Opening with O_NOFOLLOW fails on it
    // before anything is truncated, so the target keeps its content.
    fs::create_symlink(victim, pidDiagnosticsPath(lockFile));

    const auto lock = acquire(kFootprintsPrd);

    EXPECT_TRUE(lock.has_value()) << "diagnostics never fail the lock";
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_THAT(log_.lines("warning"),
                ElementsAre(fmt::format("Failed to open single-instance PID diagnostics file '{}'",
                                        pidDiagnosticsPath(lockFile).string())));
}

TEST_F(WatcherInstanceLockTest, ThePidFileCanBeRewrittenByTheNextHolder)
{
    const fs::path pidFile = pidDiagnosticsPath(lockFileOf(kFootprintsPrd));
    {
        // With this mask the file would be created as 0660 & ~077 = 0600; only the later fchmod()
        // brings it to 0660.
        const mode_t previous = ::umask(077);
        const auto lock = acquire(kFootprintsPrd);
        ::umask(previous);
        // Checked after the mask is restored, because a failed ASSERT leaves the test at once and
        // would keep 077 for the tests that follow.
        ASSERT_TRUE(lock.has_value());
    }
    struct stat info {};
    ASSERT_EQ(::stat(pidFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);

    // Longer than the id that replaces it: without truncation, a process 4242 would leave
    // "67890123" and "old" standing as further lines after its own.
    writeFile(pidFile, "1234567890123\nold\n");
    ASSERT_TRUE(acquire(kFootprintsPrd).has_value());
    EXPECT_EQ(readFile(pidFile), std::to_string(::getpid()) + "\n");
}

namespace {

TEST(WatcherLockKeys, BothBuildActionsShareTheExclusiveLock)
{
    // The last row differs from BUILD_MODS only in letter case and keeps its own key.
    const struct {
        const char* action;
        const char* locked;
    } cases[] = {{"INIT_BUILD_MAP", "BUILD_MODE_EXCLUSIVE_ACTION"},
                 {"BUILD_MODS", "BUILD_MODE_EXCLUSIVE_ACTION"},
                 {"FOOTPRINTS", "FOOTPRINTS"},
                 {"build_mods", "build_mods"}};
    for (const auto& c : cases) {
        const auto key = watcherLockFor({c.action, "P1"});
        EXPECT_EQ(key.action, c.locked);
        EXPECT_EQ(key.pipeline, "P1");
    }
}

TEST_F(WatcherInstanceLockTest, AProbeFindsAFreeLockAndCreatesItsFile)
{
    EXPECT_FALSE(isWatcherInstanceLockHeld(kFootprintsPrd, log_.logger(), resolver_));
    // Opening the lock file creates it, so probing a lock nobody ever took still leaves a file
    // behind.
    EXPECT_TRUE(fs::exists(lockFileOf(kFootprintsPrd)));
    EXPECT_THAT(log_.lines("debug"),
                ElementsAre(fmt::format("Probing single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at '{}'",
                                        lockFileOf(kFootprintsPrd).string()),
                            "Single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' is free"));
    // The probe left the lock free.
    EXPECT_TRUE(acquire(kFootprintsPrd).has_value());
}

TEST_F(WatcherInstanceLockTest, AProbeOfAHeldLockNamesTheHoldersPid)
{
    const auto child = holdInChild(kFootprintsPrd);
    EXPECT_TRUE(isWatcherInstanceLockHeld(kFootprintsPrd, log_.logger(), resolver_));
    EXPECT_EQ(log_.lines("debug").back(),
              fmt::format("Single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at '{}' is still held (last "
                          "reported PID {})",
                          lockFileOf(kFootprintsPrd).string(), child->pid()));
    child->release();
    // The child has to be finished before the second probe, or that probe could still find the
    // lock held; 0 is the normal return of the function in holdInChild.
    EXPECT_EQ(child->wait(), 0);
    EXPECT_FALSE(isWatcherInstanceLockHeld(kFootprintsPrd, log_.logger(), resolver_));
}

TEST_F(WatcherInstanceLockTest, ALockThatCannotBeProbedCountsAsHeld)
{
    fs::create_directories(lockFileOf(kFootprintsPrd).parent_path());
    // A FIFO at the lock path cannot serve as a lock file: the attempt ends in EINVAL, and the
    // probe answers held.
    ASSERT_EQ(::mkfifo(lockFileOf(kFootprintsPrd).c_str(), 0600), 0);
    EXPECT_TRUE(isWatcherInstanceLockHeld(kFootprintsPrd, log_.logger(), resolver_));
    EXPECT_THAT(log_.lines("error"),
                ElementsAre(fmt::format("Failed to probe single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at "
                                        "'{}': error code {} (Invalid argument)",
                                        lockFileOf(kFootprintsPrd).string(), EINVAL)));

    const LockFileResolver failing = [](std::string_view, std::string_view) -> fs::path {
        throw std::runtime_error("no user-data directory");
    };
    EXPECT_TRUE(isWatcherInstanceLockHeld(kFootprintsPrd, log_.logger(), failing));
    // back() skips the FIFO's error, which is still in log_. The path is empty because the
    // resolver threw before one was assigned.
    EXPECT_EQ(log_.lines("error").back(),
              "Failed to probe single-instance lock 'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at '': no user-data directory");
}

} // namespace
