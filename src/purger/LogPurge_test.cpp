/*
 * Runs the log purge on real folder trees whose files get chosen write times, then checks what is
 * left on disk and which messages were logged. The fixture gives each test a fresh tree and points
 * the process-wide "purger" logger at a string stream. Tests about permissions set up the tree
 * first, hand it to an unprivileged account and purge it in a separate process, whose warnings
 * come back through a file. The last test needs no files and checks only the arithmetic of the
 * cut-off.
 */
#include "LogPurge.h"
#include "PurgerLogger.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/TempDir.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>

using namespace zl::abap;
using namespace std::chrono;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// A folder tree with files of chosen ages, purged with the "purger" logger writing
// its messages (debug and up) to `messages`.
class LogPurge : public ::testing::Test {
protected:
    zl::abap::testing::TempDir temp;
    // Initialised from `temp`, so it must stay declared after it. It lies one level down, which
    // leaves room beside the log folder for files the purge must not see and lets temp.path()
    // serve as the base folder.
    fs::path logs = temp.path() / "Logs";
    // Read once per test, so that file ages and cut-offs are measured from the same instant.
    system_clock::time_point now = system_clock::now();
    std::ostringstream messages;

    // The "purger" logger stays registered for the life of the process; each test
    // points it at its own messages.
    void SetUp() override
    {
        fs::create_directories(logs);
        auto& registry = util::LoggerManager::instance();
        const std::string name(kPurgerLoggerName);
        if (!registry.get(name))
            registry.create(std::make_shared<spdlog::logger>(name));
        logger = registry.get(name)->getLogger();
        logger->sinks() = {std::make_shared<spdlog::sinks::ostream_sink_st>(messages)};
        // Deletions and folder removals are logged at debug level; at a higher level the tests
        // that look for these lines would find none.
        logger->set_level(spdlog::level::debug);
        // The bare message text, without time or level, lets tests compare whole lines and match
        // their beginnings.
        logger->set_pattern("%v");
    }
    // The sink refers to `messages`, which ends with the fixture while the logger lives on, so it
    // must be dropped here.
    void TearDown() override { logger->sinks().clear(); }

    std::shared_ptr<spdlog::logger> logger;

    fs::path file(const fs::path& relative, system_clock::time_point written)
    {
        const fs::path path = logs / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "log line\n";
        // Set only after the temporary stream above has closed, because writing the text would
        // move the time back to the present. The library keeps file times on its own clock, hence
        // the conversion.
        fs::last_write_time(path, file_clock::from_sys(written));
        return path;
    }

    // deleteLogFiles(logs, now) in a process that file permissions bind, with
    // `heldOpen` open there; `temp` must be handed over to it first.
    struct UnprivilegedPurge {
        int result; // 0 complete, 1 not, 98 no account switch, 99 threw
        std::vector<std::string> warnings;
    };
    // What the purge logs in the other process does not reach this object's `messages`, so the
    // text travels through a file and only the result code is returned directly. The file lies
    // beside the log folder, where the purge does not meet it.
    UnprivilegedPurge purgeUnprivileged(const std::optional<fs::path>& heldOpen = std::nullopt)
    {
        const fs::path messageFile = temp.path() / "messages.txt";
        const int result = zl::abap::testing::runUnprivileged([&] {
            std::ifstream holder;
            // Opened before the purge and kept until the lambda returns, so the snapshot of open
            // files taken at the start of the purge can include it.
            if (heldOpen)
                holder.open(*heldOpen);
            const bool complete = deleteLogFiles(logs, now);
            // Reached only when the purge returns. If it throws, no file is written and the list
            // of warnings below stays empty.
            std::ofstream(messageFile) << messages.str();
            return complete ? 0 : 1;
        });
        std::ifstream in(messageFile);
        std::vector<std::string> warnings;
        // Both warnings about skipped folders begin with "Cannot", while the debug lines begin
        // with "Deleting", "Trying" or "Successfully", so the prefix alone separates them.
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("Cannot"))
                warnings.push_back(line);
        return {result, warnings};
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(messages.str());
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
};

} // namespace

TEST_F(LogPurge, OnlyFilesWrittenStrictlyBeforeTheCutOffGo)
{
    // The files lie one microsecond either side of the cut-off, so the fraction of a second in the
    // write time matters: cut to whole seconds, `exactly` would normally look older than the
    // cut-off and be deleted.
    const auto cutOff = now - days(14);
    const fs::path before = file("before.log", cutOff - microseconds(1));
    const fs::path exactly = file("exactly.log", cutOff);
    const fs::path after = file("after.txt", cutOff + microseconds(1));
    const fs::path deepBefore = file("pipe/old.json", cutOff - days(300));

    deleteLogFiles(logs, cutOff);

    EXPECT_FALSE(fs::exists(before));
    EXPECT_TRUE(fs::exists(exactly));
    EXPECT_TRUE(fs::exists(after));
    EXPECT_FALSE(fs::exists(deepBefore));
    EXPECT_THAT(messages.str(), HasSubstr("Deleting log file: " + before.string() + "\n"));
    // The deletion message comes after the age check, so a file that is kept must not be named at
    // all.
    EXPECT_THAT(messages.str(), ::testing::Not(HasSubstr(exactly.string())));
}

TEST_F(LogPurge, EmptiedFoldersGoDeepestFirstAndTheLogFolderStays)
{
    // Counted below the log folder, a/b/c has depth 3, a/b, x/y and x/empty have depth 2, and a
    // and x have depth 1. Removal goes in that order, so a/b is tried once c and old.log are gone,
    // and a once b is gone. The recent file keeps x/y and therefore x.
    fs::create_directories(logs / "a" / "b" / "c");
    file("a/b/old.log", now - days(30));
    const fs::path recent = file("x/y/recent.log", now);
    fs::create_directories(logs / "x" / "empty");

    deleteLogFiles(logs, now - days(1));

    EXPECT_FALSE(fs::exists(logs / "a"));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_FALSE(fs::exists(logs / "x" / "empty"));
    EXPECT_TRUE(fs::is_directory(logs));

    std::vector<std::string> removed;
    for (const auto& line : lines())
        if (line.starts_with("Successfully removed directory: "))
            removed.push_back(line);
    const auto removal = [&](const fs::path& p) { return "Successfully removed directory: '" + p.string() + "'"; };
    // An assertion that ends the test, because the lines below index into the vector.
    ASSERT_EQ(removed.size(), 4u);
    EXPECT_EQ(removed[0], removal(logs / "a" / "b" / "c"));
    // Both have depth 2, and their order follows the directory listing, which is not fixed.
    EXPECT_THAT((std::vector<std::string>{removed[1], removed[2]}),
                ::testing::UnorderedElementsAre(removal(logs / "a" / "b"), removal(logs / "x" / "empty")));
    EXPECT_EQ(removed[3], removal(logs / "a"));
    // The attempt is logged before the system call, which refuses a folder that is not empty; that
    // refusal is silent and x stays.
    EXPECT_THAT(lines(), ::testing::Contains("Trying to remove directory '" + (logs / "x").string() + "' if empty."));
}

TEST_F(LogPurge, AFileSomeProcessHoldsOpenStays)
{
    const fs::path held = file("held.log", now - days(30));
    const fs::path free = file("free.log", now - days(30));
    // The open stream is the only difference between the two files: both are 30 days old against a
    // cut-off of now.
    std::ifstream holder(held);

    deleteLogFiles(logs, now);

    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(free));
}

TEST_F(LogPurge, LinksAreRemovedNeverFollowed)
{
    zl::abap::testing::TempDir outside;
    const fs::path target = outside.path() / "target.log";
    std::ofstream(target) << "kept\n";
    // A link to a file is judged by the age of its target. The link itself is created after `now`
    // was read, so by its own time it would be kept.
    fs::last_write_time(target, file_clock::from_sys(now - days(30)));
    fs::create_directories(outside.path() / "folder");
    const fs::path inFolder = outside.path() / "folder" / "inner.log";
    std::ofstream(inFolder) << "kept\n";
    fs::last_write_time(inFolder, file_clock::from_sys(now - days(30)));

    fs::create_symlink(target, logs / "file-link.log");
    fs::create_directory_symlink(outside.path() / "folder", logs / "folder-link");
    fs::create_symlink(logs / "nowhere.log", logs / "dangling.log");

    // The three links take different paths: the first leads to an old regular file and is
    // unlinked, the second leads to a folder and is left alone, and the third has no target to
    // take an age from and stays.
    deleteLogFiles(logs, now);

    EXPECT_FALSE(fs::is_symlink(logs / "file-link.log"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(inFolder));
    EXPECT_TRUE(fs::is_symlink(logs / "dangling.log"));
}

TEST_F(LogPurge, MissingOrNonFolderPathsAreSkipped)
{
    // Zero days puts the cut-off at the present, so age protects nothing here. The calls cover a
    // missing last step, a missing base folder and a plain file in place of the log folder; each
    // is passed over without a message.
    EXPECT_NO_THROW(purgeLogDirectory({temp.path(), logs / "missing"}, 0));
    EXPECT_NO_THROW(purgeLogDirectory({temp.path() / "missing", temp.path() / "missing" / "Logs"}, 0));
    const fs::path plain = file("plain.log", now - days(30));
    EXPECT_NO_THROW(purgeLogDirectory({temp.path(), plain}, 0));
    EXPECT_TRUE(fs::exists(plain));
    EXPECT_EQ(messages.str(), "");
}

// A folder of old files elsewhere, reachable through a link planted on the way to
// the log folder: nothing in it may change.
TEST_F(LogPurge, ALinkOnTheWayToTheLogFolderIsRefusedAndNothingChanges)
{
    zl::abap::testing::TempDir outside;
    const fs::path victim = outside.path() / "etc" / "passwd";
    fs::create_directories(victim.parent_path());
    std::ofstream(victim) << "root:x:0:0\n";
    // Old enough to be deleted if the purge got here; the empty folder below would likewise fall
    // to the second pass.
    fs::last_write_time(victim, file_clock::from_sys(now - days(300)));
    fs::create_directories(outside.path() / "empty");

    const fs::path base = temp.path() / "userdata";
    const struct {
        const char* name;
        fs::path link;  // planted as a link to `outside`
        fs::path logs;  // the log folder to purge
    } cases[] = {
        {"log folder", base / "public" / "Logs", base / "public" / "Logs"},
        {"folder above", base / "public", base / "public" / "Logs"},
    };
    // In the second case `outside` has no Logs folder, yet the call must throw instead of skipping
    // a missing folder: the steps are checked from the base down, and the link at "public" is met
    // first.
    for (const auto& c : cases) {
        // Removes the link planted by the previous case but not what it points to, so `outside`
        // survives from one case to the next.
        fs::remove_all(base);
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(outside.path(), c.link);

        try {
            purgeLogDirectory({base, c.logs}, 0);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const util::AgentException& e) {
            // The message names the step that is a link, which in the second case is the folder
            // above and not the log folder.
            EXPECT_THAT(e.what(), HasSubstr("'" + c.link.string() + "' is a symbolic link")) << c.name;
        }
        EXPECT_TRUE(fs::exists(victim)) << c.name;
        EXPECT_TRUE(fs::is_directory(outside.path() / "empty")) << c.name;
    }
}

// The walk never enters a folder through a link, even when the link replaces a
// folder after the walk started: only entries below the log folder change.
TEST_F(LogPurge, AFolderLinkBelowTheLogFolderIsNotEntered)
{
    zl::abap::testing::TempDir outside;
    const fs::path victim = outside.path() / "deep" / "old.log";
    fs::create_directories(victim.parent_path());
    std::ofstream(victim) << "kept\n";
    fs::last_write_time(victim, file_clock::from_sys(now - days(300)));
    fs::create_directory_symlink(outside.path(), logs / "folder-link");
    // Its deletion shows that the purge really ran, so the survival of the linked file is not just
    // the result of a skipped folder.
    file("old.log", now - days(30));

    purgeLogDirectory({temp.path(), logs}, 0);

    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::is_symlink(logs / "folder-link"));
    EXPECT_FALSE(fs::exists(logs / "old.log"));
}

// A folder the sweeper may not open (mode 000) or not search (read only), in the
// middle of the walk: skipped with one warning naming it, the rest purged, and
// the result says that not everything could be.
TEST_F(LogPurge, AFolderThatCannotBeReadIsSkippedAndTheRestPurged)
{
    const fs::path before = file("a/old.log", now - days(30));
    const fs::path closed = file("m-closed/old.log", now - days(30));
    const fs::path unsearchable = file("m-listable/old.log", now - days(30));
    const fs::path after = file("z/old.log", now - days(30));
    zl::abap::testing::handOverToUnprivileged(temp.path());
    // Mode 000 already fails when the folder is opened. The read-only folder opens, but listing it
    // reopens "." relative to its descriptor, and that lookup needs search permission. Both errors
    // therefore carry the folder's own path.
    fs::permissions(logs / "m-closed", fs::perms::none);
    fs::permissions(logs / "m-listable", fs::perms::owner_read);

    const UnprivilegedPurge purge = purgeUnprivileged();

    EXPECT_EQ(purge.result, 1);
    // Restored before the checks, because looking up a file needs search permission on its folder,
    // and without it fs::exists would throw for an ordinary user.
    fs::permissions(logs / "m-closed", fs::perms::owner_all);
    fs::permissions(logs / "m-listable", fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(before));
    EXPECT_FALSE(fs::exists(after));
    EXPECT_TRUE(fs::exists(closed));
    EXPECT_TRUE(fs::exists(unsearchable));
    // Both passes walk the tree and fail on the same two folders, but a folder is reported only
    // when it first enters the set of skipped ones, so one warning each remains.
    EXPECT_THAT(purge.warnings, ::testing::UnorderedElementsAre(
                              "Cannot purge the folder '" + (logs / "m-closed").string() +
                                  "': Permission denied. It is skipped.",
                              "Cannot purge the folder '" + (logs / "m-listable").string() +
                                  "': Permission denied. It is skipped."));
}

// Old files in folders that a run as root left behind (root's, mode 0755): each
// folder is named once with the reason and the result says that not everything
// could be purged. A file held open stays without a word, even there.
TEST_F(LogPurge, OldFilesItMayNotDeleteAreNamedOncePerFolder)
{
    // Two files in one folder, to show that the second failure adds no second warning.
    const fs::path kept[] = {file("a-root/old-1.log", now - days(30)), file("a-root/old-2.log", now - days(30)),
                             file("b-root/old.log", now - days(30))};
    const fs::path held = file("c-root/held.log", now - days(30));
    const fs::path free = file("z/old.log", now - days(30));
    zl::abap::testing::handOverToUnprivileged(temp.path());
    // Deleting a file takes write permission on its folder, not on the file, so it is the folders
    // that are withheld.
    for (const char* folder : {"a-root", "b-root", "c-root"})
        zl::abap::testing::withholdFromUnprivileged(logs / folder);

    const UnprivilegedPurge purge = purgeUnprivileged(held);

    EXPECT_EQ(purge.result, 1);
    for (const fs::path& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(free));
    const auto keptIn = [&](const char* folder) {
        return "Cannot delete old log files in the folder '" + (logs / folder).string() +
               "': Permission denied. They are kept.";
    };
    // c-root is absent because the check for open files comes before the attempt to delete, so no
    // permission error arises for the held file.
    EXPECT_THAT(purge.warnings, ::testing::UnorderedElementsAre(keptIn("a-root"), keptIn("b-root")));
}

// The same folder under two paths (a link above it) is walked once.
TEST_F(LogPurge, AFolderReachedTwiceIsPurgedOnce)
{
    // The base folder itself may be reached through a link; only the steps below it are refused.
    // Both entries thus open the same directory, which is recognised by its device and inode
    // numbers and not by its path.
    const fs::path alias = temp.path() / "alias";
    fs::create_directory_symlink(temp.path(), alias);
    file("x/recent.log", now);
    const LogFolder folders[] = {{temp.path(), logs}, {alias, alias / "Logs"}};

    EXPECT_TRUE(purgeLogDirectories(folders, 14));

    const auto trials = std::ranges::count_if(
        lines(), [](const std::string& line) { return line.starts_with("Trying to remove directory"); });
    // The recent file keeps x in place, so every walk would try to remove it once: a second walk
    // would make the count 2.
    EXPECT_EQ(trials, 1) << messages.str();
}

TEST(LogPurgeCutOff, WholeDaysBeforeNowWithinTheClockRange)
{
    const system_clock::time_point now = system_clock::now();
    // Exact equality holds because rounding to whole seconds serves only the range check; the
    // result is taken from the unrounded `now`.
    EXPECT_EQ(cutOffBefore(now, 14), now - days(14));
    EXPECT_EQ(cutOffBefore(now, 0), now);
    EXPECT_EQ(cutOffBefore(now, -1), now + days(1));
    // Beyond about 292 years the clock's ticks would overflow.
    EXPECT_EQ(cutOffBefore(now, 200000), system_clock::time_point::min());
    // The product is formed in 64-bit seconds, about 1.9e14 here, which fits; as nanoseconds it
    // would not.
    EXPECT_EQ(cutOffBefore(now, INT_MAX), system_clock::time_point::min());
    // Subtracting a negative span moves forward, so this limit is the latest time point.
    EXPECT_EQ(cutOffBefore(now, INT_MIN), system_clock::time_point::max());
}
