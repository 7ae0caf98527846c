// Runs the built sweeper program on temporary log trees, with PROGRAMDATA pointed
// at a temporary directory.
#include "SweeperCommandLine.h"
#include "config/testing/ConfigText.h"
#include "Sweeper.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/RunProgram.h"
#include "util/testing/TempDir.h"

#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>

using namespace std::chrono;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using zl::abap::testing::ProgramRun;

namespace {

const std::string kTotalTimeLine = "Total time: [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

std::string readAll(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Sweeper : public ::testing::Test {
protected:
    zl::abap::testing::TempDir temp;
    fs::path programData = temp.path() / "ProgramData";
    fs::path userData = temp.path() / "userdata";
    fs::path agentDir = programData / "Corvanta" / "Zephlane" / "ABAP Agent";
    fs::path configFile = agentDir / "config" / "config.toml";
    fs::path userLogs = userData / "public" / "Logs";
    fs::path systemLogs = agentDir / "public" / "Logs";
    system_clock::time_point now = system_clock::now();

    std::string configText(const std::string& logging, const fs::path& userdata) const
    {
        return zl::abap::testing::configText(
            {{"settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '{}'\nkey = ''\niv = ''\n",
                                      userdata.string())},
             {"logging", "[logging]\n" + logging}});
    }
    void writeConfig(const std::string& logging, const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << configText(logging, userData);
    }
    void writeConfig(const std::string& logging) { writeConfig(logging, configFile); }

    ProgramRun run(const std::vector<std::string>& args = {})
    {
        return zl::abap::testing::runProgram(ZL_SWEEPER_PROGRAM, args, {{"PROGRAMDATA", programData.string()}});
    }

    static fs::path file(const fs::path& path, system_clock::time_point written, const std::string& text = "line\n")
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        fs::last_write_time(path, file_clock::from_sys(written));
        return path;
    }

    // The sweeper's own daily log of today (dated in local time by the logging library).
    fs::path ownLog() const
    {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&t, &local);
        return userLogs /
               fmt::format("purger_{:04}-{:02}-{:02}.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }
};

} // namespace

TEST_F(Sweeper, HelpPrintsTheUsageAndTheRunTimeWithoutReadingTheConfiguration)
{
    for (const char* help : {"-h", "--help"}) {
        const ProgramRun result = run({help});
        EXPECT_EQ(result.exitCode, 0) << help;
        ASSERT_TRUE(result.out.starts_with(zl::abap::kSweeperUsage)) << result.out;
        EXPECT_THAT(result.out.substr(zl::abap::kSweeperUsage.size()), MatchesRegex(kTotalTimeLine + "\n"));
        EXPECT_EQ(result.err, "");
    }
    EXPECT_FALSE(fs::exists(temp.path() / "ProgramData"));
}

TEST_F(Sweeper, CommandLineErrorsGoToStandardErrorWithExitOne)
{
    writeConfig("level = 'info'\n");
    const std::vector<std::string> cases[] = {{"--bogus"}, {"extra"}, {"--config"}, {"-c", "a", "b"}};
    for (const auto& args : cases) {
        const ProgramRun result = run(args);
        EXPECT_EQ(result.exitCode, 1) << args[0];
        EXPECT_THAT(result.err, MatchesRegex("Command line error: [^\n]+\nRun purger --help for usage information\n"))
            << args[0];
        EXPECT_EQ(result.out, "") << args[0];
    }
    EXPECT_FALSE(fs::exists(userLogs));
}

TEST_F(Sweeper, DefaultRetentionIsFourteenDaysInBothFolders)
{
    writeConfig("level = 'info'\n");
    const auto cutOff = now - days(14);
    const fs::path userOld = file(userLogs / "p1" / "Footprints_2026-01-01.log", cutOff - minutes(1));
    const fs::path userKept = file(userLogs / "p1" / "Footprints_2026-01-02.log", cutOff + minutes(1));
    const fs::path systemOld = file(systemLogs / "watcher" / "main_logger_1.log", cutOff - minutes(1));
    const fs::path systemKept = file(systemLogs / "watcher" / "main_logger_2.log", cutOff + minutes(1));

    const ProgramRun result = run();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists(userOld));
    EXPECT_TRUE(fs::exists(userKept));
    EXPECT_FALSE(fs::exists(systemOld));
    EXPECT_TRUE(fs::exists(systemKept));

    const std::string purging = fmt::format(
        "Purging logs older than 14 day(s) and 00:00:00 in the '{}' and '{}' directories", userLogs.string(),
        systemLogs.string());
    EXPECT_THAT(result.out, HasSubstr("[info] Starting log purge operation\n"));
    EXPECT_THAT(result.out, HasSubstr("[info] " + purging + "\n"));
    EXPECT_THAT(result.out, HasSubstr("[info] Log purge operation completed\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("Deleting log file")));
    EXPECT_THAT(result.out, MatchesRegex("(.*\n)?" + kTotalTimeLine + "\n"));
    EXPECT_EQ(result.err, "");

    const std::string logged = readAll(ownLog());
    EXPECT_THAT(logged, HasSubstr("[info] [thread "));
    EXPECT_THAT(logged, HasSubstr(purging));
    EXPECT_THAT(logged, Not(HasSubstr("Deleting log file")));
}

TEST_F(Sweeper, RetentionZeroKeepsItsOwnLogAndFilesHeldOpen)
{
    // Nothing is logged before the purge, so the own log keeps its old time.
    writeConfig("level = 'warning'\nconsolelevel = 'off'\nretentionperiod = 0\n");
    const fs::path own = file(ownLog(), now - days(2), "earlier run\n");
    const fs::path held = file(systemLogs / "held.log", now - days(2));
    const fs::path userOld = file(userLogs / "old.log", now - seconds(5));
    const fs::path systemOld = file(systemLogs / "old.log", now - seconds(5));
    std::ifstream holder(held);

    const ProgramRun result = run();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readAll(own), "earlier run\n");
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(userOld));
    EXPECT_FALSE(fs::exists(systemOld));
}

TEST_F(Sweeper, EmptiedFoldersGoWhileFoldersWithRecentFilesStay)
{
    writeConfig("level = 'debug'\nconsolelevel = 'off'\n");
    fs::create_directories(userLogs / "a" / "b" / "c");
    file(userLogs / "a" / "b" / "old.log", now - days(20));
    const fs::path recent = file(userLogs / "x" / "y" / "recent.log", now - days(1));
    file(systemLogs / "only-old.log", now - days(20));

    const ProgramRun result = run();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists(userLogs / "a"));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(fs::is_directory(systemLogs));
    EXPECT_TRUE(fs::is_empty(systemLogs));

    const std::string logged = readAll(ownLog());
    const auto at = [&](const fs::path& p) { return logged.find("Successfully removed directory: '" + p.string() + "'"); };
    ASSERT_NE(at(userLogs / "a" / "b" / "c"), std::string::npos) << logged;
    EXPECT_LT(at(userLogs / "a" / "b" / "c"), at(userLogs / "a" / "b"));
    EXPECT_LT(at(userLogs / "a" / "b"), at(userLogs / "a"));
    EXPECT_THAT(logged, HasSubstr("[debug] [thread "));
    EXPECT_THAT(logged, HasSubstr("Deleting log file: " + (systemLogs / "only-old.log").string()));
}

TEST_F(Sweeper, AMissingFolderDoesNotStopTheOther)
{
    writeConfig("level = 'info'\n");
    const fs::path userOld = file(userLogs / "old.log", now - days(20));

    const ProgramRun result = run();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists(userOld));
    EXPECT_FALSE(fs::exists(systemLogs));
}

TEST_F(Sweeper, ConsoleLevelOffLeavesOnlyTheRunTime)
{
    writeConfig("level = 'debug'\nconsolelevel = 'off'\n");
    file(userLogs / "old.log", now - days(20));

    const ProgramRun result = run();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, MatchesRegex(kTotalTimeLine + "\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(readAll(ownLog()), HasSubstr("Deleting log file: " + (userLogs / "old.log").string()));
}

TEST_F(Sweeper, ConfigurationOptionNamesTheFile)
{
    const fs::path elsewhere = temp.path() / "other place" / "my config.toml";
    writeConfig("level = 'info'\nretentionperiod = 3\nconsolelevel = 'off'\n", elsewhere);
    const fs::path old = file(userLogs / "old.log", now - days(4));
    const fs::path kept = file(userLogs / "kept.log", now - days(2));

    const ProgramRun result = run({"--config", elsewhere.string()});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_THAT(readAll(ownLog()), HasSubstr("Purging logs older than 3 day(s) and 00:00:00"));
}

TEST_F(Sweeper, AConfigurationFailureGivesOneErrorLineAndExitOne)
{
    const fs::path old = file(userLogs / "old.log", now - days(20));
    const struct {
        const char* name;
        std::optional<std::string> text; // none: no file
        std::string error;
    } cases[] = {
        {"missing", std::nullopt, "Log purge failed: Config file does not exist: " + configFile.string() + "\n"},
        {"not TOML", "[logging\n", "Log purge failed: [error] "},
        {"no [logging] level", configText("flushlevel = 'info'\n", userData), "Log purge failed: [error] "},
        {"empty userdata", configText("level = 'info'\n", ""), "Log purge failed: [settings] userdata is empty\n"},
        {"negative retention", configText("level = 'info'\nretentionperiod = -1\n", userData),
         "Log purge failed: [logging] retentionperiod is negative: -1\n"},
    };
    for (const auto& c : cases) {
        fs::remove(configFile);
        if (c.text) {
            fs::create_directories(configFile.parent_path());
            std::ofstream(configFile) << *c.text;
        }

        const ProgramRun result = run();

        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_TRUE(result.err.starts_with(c.error)) << c.name << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name << ": " << result.err;
        EXPECT_THAT(result.out, MatchesRegex(kTotalTimeLine + "\n")) << c.name;
    }
    EXPECT_TRUE(fs::exists(old));
}

TEST_F(Sweeper, AConfigurationPathThatIsNoRegularFileIsRefusedBeforeItIsOpened)
{
    // Opening a FIFO without a writer would block the sweeper for good.
    fs::create_directories(configFile.parent_path());
    ASSERT_EQ(::mkfifo(configFile.c_str(), 0600), 0);

    const ProgramRun result = run();

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Log purge failed: Config file is not a regular file: " + configFile.string() + "\n");
}

TEST_F(Sweeper, ALogFolderThatIsALinkIsLeftAloneWithOneErrorLine)
{
    writeConfig("level = 'info'\nconsolelevel = 'off'\n");
    zl::abap::testing::TempDir elsewhere;
    const fs::path victim = file(elsewhere.path() / "etc" / "passwd", now - days(300));
    fs::create_directories(elsewhere.path() / "empty");
    fs::create_directories(userLogs.parent_path());
    fs::create_directory_symlink(elsewhere.path(), userLogs);

    const ProgramRun result = run();

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, fmt::format("Log purge failed: The log folder '{}' is not purged: '{}' is a symbolic link\n",
                                      userLogs.string(), userLogs.string()));
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::is_directory(elsewhere.path() / "empty"));
    // Not even the sweeper's own log is written through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 2);
}

TEST_F(Sweeper, ALinkedSystemLogFolderFailsTheRunAfterTheUserFolderIsPurged)
{
    writeConfig("level = 'info'\nconsolelevel = 'off'\n");
    zl::abap::testing::TempDir elsewhere;
    const fs::path victim = file(elsewhere.path() / "old.log", now - days(300));
    fs::create_directories(systemLogs.parent_path());
    fs::create_directory_symlink(elsewhere.path(), systemLogs);
    const fs::path userOld = file(userLogs / "old.log", now - days(20));

    const ProgramRun result = run();

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, MatchesRegex("Log purge failed: The log folder '[^\n]+' is not purged: '[^\n]+' is a "
                                         "symbolic link\n"));
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_FALSE(fs::exists(userOld));
}

// One folder it may not open in the user folder: the rest of
// both folders is purged, one warning names it, and the exit code says that not
// everything could be purged, on every run until it is dealt with.
TEST_F(Sweeper, AFolderItCannotOpenIsSkippedWithOneWarningAndTheRestPurged)
{
    writeConfig("level = 'info'\n");
    const fs::path closed = file(userLogs / "a-closed" / "old.log", now - days(20));
    const fs::path userOld = file(userLogs / "z" / "old.log", now - days(20));
    const fs::path systemOld = file(systemLogs / "old.log", now - days(20));
    const fs::path outFile = temp.path() / "out.txt";
    zl::abap::testing::handOverToUnprivileged(temp.path());
    fs::permissions(userLogs / "a-closed", fs::perms::none);

    const int exitCode = zl::abap::testing::runUnprivileged([&] {
        const ProgramRun result = run();
        std::ofstream(outFile) << result.out << "--\n" << result.err;
        return result.exitCode;
    });

    EXPECT_EQ(exitCode, zl::abap::kSomeFoldersSkipped) << readAll(outFile);
    EXPECT_TRUE(fs::exists(closed));
    EXPECT_FALSE(fs::exists(userOld));
    EXPECT_FALSE(fs::exists(systemOld));
    const std::string output = readAll(outFile);
    const std::string warning = "[warning] Cannot purge the folder '" + (userLogs / "a-closed").string() +
                                "': Permission denied. It is skipped.\n";
    EXPECT_THAT(output, HasSubstr(warning));
    EXPECT_EQ(output.find("Cannot purge"), output.rfind("Cannot purge")) << output;
    EXPECT_THAT(output, HasSubstr("[info] Log purge operation completed\n"));
    EXPECT_THAT(output, HasSubstr("\n--\n"));
    EXPECT_TRUE(output.ends_with("--\n")) << "nothing on standard error";
    fs::permissions(userLogs / "a-closed", fs::perms::owner_all);
}

// The default layout: the user log folder is the system log folder. A folder it
// cannot read, or one a run as root left with old files it may not delete, is
// named once, the rest purged, and the exit code says what was left; a file held
// open stays without a word.
TEST_F(Sweeper, InTheDefaultLayoutWhatItCannotPurgeIsNamedOnce)
{
    const fs::path logs = systemLogs;
    const fs::path outFile = temp.path() / "out.txt";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> withhold;
        std::string warning;
    } cases[] = {
        {"unreadable folder", [](const fs::path& folder) { fs::permissions(folder, fs::perms::none); },
         "Cannot purge the folder '" + (logs / "a-root").string() + "': Permission denied. It is skipped."},
        {"folder left by root", zl::abap::testing::withholdFromUnprivileged,
         "Cannot delete old log files in the folder '" + (logs / "a-root").string() +
             "': Permission denied. They are kept."},
    };
    for (const auto& c : cases) {
        fs::remove_all(programData);
        fs::create_directories(configFile.parent_path());
        std::ofstream(configFile) << configText("level = 'info'\n", agentDir);
        const fs::path kept[] = {file(logs / "a-root" / "old-1.log", now - days(20)),
                                 file(logs / "a-root" / "old-2.log", now - days(20))};
        const fs::path held = file(logs / "held.log", now - days(20));
        const fs::path free = file(logs / "z" / "old.log", now - days(20));
        zl::abap::testing::handOverToUnprivileged(temp.path());
        c.withhold(logs / "a-root");

        const int exitCode = zl::abap::testing::runUnprivileged([&] {
            std::ifstream holder(held);
            const ProgramRun result = run();
            std::ofstream(outFile) << result.out << "--\n" << result.err;
            return result.exitCode;
        });

        const std::string output = readAll(outFile);
        EXPECT_EQ(exitCode, zl::abap::kSomeFoldersSkipped) << c.name << ": " << output;
        fs::permissions(logs / "a-root", fs::perms::owner_all);
        for (const fs::path& file : kept)
            EXPECT_TRUE(fs::exists(file)) << c.name << ": " << file;
        EXPECT_TRUE(fs::exists(held)) << c.name;
        EXPECT_FALSE(fs::exists(free)) << c.name;
        EXPECT_THAT(output, HasSubstr("[warning] " + c.warning + "\n")) << c.name;
        EXPECT_EQ(output.find("[warning]"), output.rfind("[warning]")) << c.name << ": " << output;
        EXPECT_TRUE(output.ends_with("--\n")) << c.name << ": nothing on standard error";
    }
}
