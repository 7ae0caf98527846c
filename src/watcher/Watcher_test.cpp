// Runs the built watcher program in temporary installations (PROGRAMDATA pointed
// at one), with other processes holding instance locks where a case needs them.
#include "WatcherCommandLine.h"
#include "config/ConfigReader.h"
#include "config/ConfiguredLocks.h"
#include "testing/WatcherSetup.h"
#include "util/WatcherInstanceLock.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/WatcherLocksHolder.h"
#include "util/testing/RunProgram.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using zl::abap::testing::ForkedChild;
using zl::abap::testing::ProgramRun;

namespace {

// MatchesRegex compares the whole text, so output matching this alone contains no other line, for
// example "Total time: 00:00:01.250".
const std::string kTotalTimeLine = "Total time: [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\n";
// The footprints action's first lines, written once it runs.
const std::string kFootprintsRan = "Current version: '" ZL_WATCHER_VERSION "'";
// A footprints run that ends at once: the action logs an error and returns -1.
const std::string kNoSuchPipeline = "Pipeline not found: P9";

// Each test gets an installation of its own, but the runs within one test share it. Their main
// logs add up, so text found by mainLogs() may come from an earlier run of the same test.
class Watcher : public ::testing::Test {
protected:
    zl::abap::testing::WatcherSetup setup;

    // Starts the real program, so a test can judge only its exit code, its two streams and the
    // files it leaves.
    ProgramRun run(const std::vector<std::string>& args) const
    {
        return zl::abap::testing::runProgram(ZL_WATCHER_PROGRAM, args,
                                             {{"PROGRAMDATA", setup.programData().string()}});
    }

    // Every main log of the installation, one after the other.
    std::string mainLogs() const
    {
        std::string text;
        // Iterating over a missing folder would throw; a run that logged nothing gives an empty
        // text instead.
        if (fs::exists(setup.mainLogDir()))
            for (const auto& entry : fs::directory_iterator(setup.mainLogDir()))
                text += setup.readAll(entry.path());
        return text;
    }

    // A child process that holds the installation's watcher locks of `keys`
    // until the test ends.
    std::unique_ptr<ForkedChild> holdLocks(std::vector<zl::abap::util::WatcherInstanceLockKey> keys) const
    {
        return zl::abap::testing::holdWatcherLocksInChild(std::move(keys), setup.userData());
    }
};

TEST_F(Watcher, HelpPrintsTheUsageAloneAndVersionItsNumber)
{
    const std::string usage(zl::abap::kWatcherUsage);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // `-h -v` shows that help wins over version, and `FOOTPRINTS --help` that a missing pipeline
    // is no error when help is asked for.
    const std::vector<Case> cases{
        {{"--help"}, usage},
        {{"-h"}, usage},
        {{"-h", "-v"}, usage},
        {{"FOOTPRINTS", "--help"}, usage},
        {{"-v"}, "Version: " ZL_WATCHER_VERSION "\n"},
        {{"--version", "FOOTPRINTS"}, "Version: " ZL_WATCHER_VERSION "\n"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(result.exitCode, 0);
        // An assertion that stops the test, because substr below throws when the output is shorter
        // than the expected text.
        ASSERT_THAT(result.out, ::testing::StartsWith(c.out));
        EXPECT_THAT(result.out.substr(c.out.size()), MatchesRegex(kTotalTimeLine));
        EXPECT_EQ(result.err, "");
    }
    // Nothing was logged, so no main log file and no folder for it.
    EXPECT_FALSE(fs::exists(setup.mainLogDir()));
}

TEST_F(Watcher, CommandLineErrorsEndWithTheirTwoLines)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Parsing errors win over `-h`, since help is looked at only after the arguments are stored.
    // The missing options come later, from notify: a single word fills action and leaves pipeline
    // open, while an empty command line leaves both open and reports action.
    const std::vector<Case> cases{
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"-h", "--bogus"}, "unrecognised option '--bogus'"},
        {{"FOOTPRINTS"}, "the option '--pipeline' is required but missing"},
        {{}, "the option '--action' is required but missing"},
        {{"FOOTPRINTS", "P1", "surplus"}, "too many positional options have been specified on the command line"},
        {{"-h", "FOOTPRINTS", "P1", "surplus"},
         "too many positional options have been specified on the command line"},
        {{"-l"}, "the required argument for option '--log_level' is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, 1);
        // Compared for equality, so the option table must not show up on standard error.
        EXPECT_EQ(result.err,
                  "Command line error: " + c.error + "\nRun watcher --help for usage information\n");
        EXPECT_THAT(result.out, MatchesRegex(kTotalTimeLine));
    }
    // Read after the loop, so it joins the logs of all the cases.
    const auto log = mainLogs();
    EXPECT_THAT(log, HasSubstr("[error]"));
    EXPECT_THAT(log, HasSubstr("Command line error: unrecognised option '--bogus'"));
    EXPECT_THAT(log, HasSubstr("Allowed options:"));
}

TEST_F(Watcher, MainLogIsNamedAfterItsUtcStartAndProcess)
{
    setup.writeConfig();
    // The lower-case word is no known action, so the run logs one error and ends, which is enough
    // to create a main log.
    run({"footprints", "P1"});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(setup.mainLogDir()))
        names.push_back(entry.path().filename().string());
    // Stops the test before names[0] is read from an empty list.
    ASSERT_EQ(names.size(), 1U);
    // Hyphens separate the time fields because Windows file names cannot hold colons.
    EXPECT_THAT(names[0], MatchesRegex("main_logger_20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}\\.[0-9]{3}_"
                                       "[0-9]+\\.log"));
}

TEST_F(Watcher, ConfigurationBelowVersionTwoIsRefused)
{
    // One below the minimum of 2, so the run stops before any lock or action.
    setup.writeConfig({{"version", "version = 1\n"}});
    const auto old = run({"FOOTPRINTS", "P1"});
    const std::string text = "Config version 1 is not supported (minimum: 2). Run the `agentctl setup migrate` "
                             "command to migrate your config.";
    EXPECT_EQ(old.exitCode, 1);
    EXPECT_EQ(old.err, text + "\n");
    EXPECT_THAT(old.out, MatchesRegex(kTotalTimeLine));
    EXPECT_THAT(mainLogs(), HasSubstr("[error] [thread"));
    EXPECT_THAT(mainLogs(), HasSubstr(text));

    // A version above the minimum passes, and the action's first line proves that it started.
    setup.writeConfig({{"version", "version = 3\n"}});
    const auto newer = run({"FOOTPRINTS", "P1"});
    EXPECT_EQ(newer.err, "");
    EXPECT_THAT(newer.out, HasSubstr(kFootprintsRan));
}

TEST_F(Watcher, ConfigurationFailuresAreLoggedAndEndWithOne)
{
    // No configuration has been written yet, so this run meets a missing file.
    const auto missing = run({"FOOTPRINTS", "P1"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(mainLogs(), HasSubstr("Exception: Config file does not exist"));

    // An output stream does not create folders; without this the write would fail silently and the
    // second run would repeat the missing-file case.
    fs::create_directories(setup.configFile().parent_path());
    // The table header is not closed, which is a TOML syntax error. The temporary stream closes at
    // the end of the statement, so the text is on disk before the program starts.
    std::ofstream(setup.configFile()) << "version = 2\n[settings\n";
    const auto broken = run({"FOOTPRINTS", "P1"});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_THAT(broken.out, MatchesRegex(kTotalTimeLine));
    EXPECT_THAT(mainLogs(), HasSubstr("Toml exception: "));
}

TEST_F(Watcher, SecondRunOfTheSameActionAndPipelineEndsWithTen)
{
    setup.writeConfig();
    // One key is enough because FOOTPRINTS takes no second lock. The holder has to stay in scope
    // until the last run of the test.
    const auto holder = holdLocks({{"FOOTPRINTS", "P1"}});
    const auto result = run({"FOOTPRINTS", "P1"});
    const std::string text = "Cannot start action 'FOOTPRINTS' for pipeline 'P1': another instance is already running";
    EXPECT_EQ(result.exitCode, 10);
    EXPECT_EQ(result.err, text + "\n");
    EXPECT_THAT(result.out, MatchesRegex(kTotalTimeLine));
    EXPECT_THAT(mainLogs(), HasSubstr("[warning]"));
    EXPECT_THAT(mainLogs(), HasSubstr(text));

    // Another pipeline is not held.
    EXPECT_THAT(run({"FOOTPRINTS", "P2"}).out, HasSubstr(kFootprintsRan));
}

TEST_F(Watcher, BuildActionsOfOnePipelineExcludeEachOther)
{
    setup.writeConfig();
    // The same two locks that a running INIT_BUILD_MAP holds for P1.
    const auto holder = holdLocks({{"INIT_BUILD_MAP", "P1"}, {"BUILD_MODE_EXCLUSIVE_ACTION", "P1"}});

    // Its own lock is free, so it gets as far as the shared one and ends with 11.
    const auto mods = run({"BUILD_MODS", "P1"});
    EXPECT_EQ(mods.exitCode, 11);
    EXPECT_EQ(mods.err, "Cannot start action 'BUILD_MODS' for pipeline 'P1': INIT_BUILD_MAP and BUILD_MODS are "
                        "mutually exclusive per pipeline\n");
    EXPECT_THAT(mods.out, MatchesRegex(kTotalTimeLine));

    // Fails at the first lock already, hence 10 although the shared lock is held too.
    EXPECT_EQ(run({"INIT_BUILD_MAP", "P1"}).exitCode, 10);

    // The refused BUILD_MODS released its own lock again.
    ForkedChild taker([this](const ForkedChild::Side&) {
        // Loads the configuration before asking for a lock, in the same order as the watcher. This
        // happens in the child process, so the test's own global configuration stays untouched.
        zl::abap::config::initG_Config(zl::abap::config::parseConfig(setup.configFile()));
        auto logger = std::make_shared<spdlog::logger>("taker", std::make_shared<spdlog::sinks::null_sink_mt>());
        // The outcome leaves the child as its exit code: 0 when the lock was free, 1 when it was
        // refused.
        return zl::abap::util::tryAcquireWatcherInstanceLock({"BUILD_MODS", "P1"}, logger) ? 0 : 1;
    });
    EXPECT_EQ(taker.wait(), 0);
}

TEST_F(Watcher, FootprintsRunBesideBuildMods)
{
    setup.writeConfig();
    // The two locks of a running BUILD_MODS; FOOTPRINTS asks for neither of them.
    const auto holder = holdLocks({{"BUILD_MODS", "P1"}, {"BUILD_MODE_EXCLUSIVE_ACTION", "P1"}});
    const auto result = run({"FOOTPRINTS", "P1"});
    // A refusal would have written its line here.
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, HasSubstr(kFootprintsRan));
}

TEST_F(Watcher, ActionWordsAreExact)
{
    setup.writeConfig();
    // Differs from the known word in case only, so it passes the command line and fails in
    // dispatch.
    const auto result = run({"footprints", "P1"});
    EXPECT_EQ(result.exitCode, 1);
    // An unknown action is reported through the main logger alone, unlike a refused lock.
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, MatchesRegex(kTotalTimeLine));
    EXPECT_THAT(mainLogs(), HasSubstr("Unknown action cmd line argument: footprints"));
    // The word took a lock under its own text first.
    const auto lockName = zl::abap::util::makeInstanceLockName({"footprints", "P1"});
    // The lock file is still there after the run, so its presence shows that a lock was taken for
    // a word no action knows.
    EXPECT_TRUE(fs::exists(setup.userData() / "private" / "locks" / "watcher" /
                           (zl::abap::util::escapeLockName(lockName) + ".lock")));
}

TEST_F(Watcher, LogLevelOffSilencesTheMainLog)
{
    setup.writeConfig();
    // The unknown word logs an error, which the off level drops. The main log folder is therefore
    // not created, while the exit code still tells of the failure.
    const auto result = run({"-l", "off", "footprints", "P1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(setup.mainLogDir()));
}

TEST_F(Watcher, LogLevelOptionOverridesTheConfiguration)
{
    struct Case {
        std::string name;
        std::string configLevel;
        std::vector<std::string> levelArgs;
        bool actionLogged;
    };
    // The action's failure is at error level; its console copy shows it at "info".
    const std::vector<Case> cases{
        {"configured level applies", "off", {}, false},
        {"explicit info wins over the configured off", "off", {"-l", "info"}, true},
        {"explicit off silences", "info", {"--log_level", "off"}, false},
        {"warn is the warning level", "off", {"-l", "warn"}, true},
        {"err is the error level", "off", {"-l", "err"}, true},
        {"critical is above error", "info", {"-l", "critical"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup.writeConfig({{"logging", "[logging]\nlevel = '" + c.configLevel + "'\n"}});
        auto args = c.levelArgs;
        args.insert(args.end(), {"FOOTPRINTS", "P9"});
        const auto result = run(args);
        // The action returns -1, and the parent sees only the low eight bits: 255.
        EXPECT_EQ(result.exitCode, 255);
        if (c.actionLogged)
            EXPECT_THAT(result.out, HasSubstr(kNoSuchPipeline));
        else
            EXPECT_THAT(result.out, MatchesRegex(kTotalTimeLine));
    }
}

TEST_F(Watcher, InvalidLogLevelIsReportedInTheMainLogOnly)
{
    setup.writeConfig();
    // Level names are matched exactly, so "Info" with a capital letter is as unknown as "verbose".
    for (const std::string level : {"Info", "verbose", ""}) {
        SCOPED_TRACE(level);
        const auto result = run({"-l", level, "FOOTPRINTS", "P1"});
        EXPECT_EQ(result.exitCode, 1);
        // This failure is an AgentException and not a command line error of the option library, so
        // nothing goes to standard error.
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(result.out, MatchesRegex(kTotalTimeLine));
        // The message ends with one full stop; the second is added when the exception is described
        // for the log.
        EXPECT_THAT(mainLogs(), HasSubstr("Exception: Invalid --log_level value '" + level +
                                          "'. Choose one of: trace, debug, info, warning, error, critical, off.."));
    }
}

TEST_F(Watcher, ConsoleLevelOffLeavesOnlyTheTimerLine)
{
    // The two levels act separately: the console is silenced while the action's log file still
    // records at info.
    setup.writeConfig({{"logging", "[logging]\nlevel = 'info'\nconsolelevel = 'off'\n"}});
    const auto result = run({"FOOTPRINTS", "P9"});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_THAT(result.out, MatchesRegex(kTotalTimeLine));
    // The action's file has the line.
    std::string files;
    // The log folder carries the pipeline name as typed, even though P9 is not configured.
    for (const auto& entry : fs::directory_iterator(setup.userLogs() / "P9"))
        files += setup.readAll(entry.path());
    EXPECT_THAT(files, HasSubstr("[error]"));
    EXPECT_THAT(files, HasSubstr(kNoSuchPipeline));
}

TEST_F(Watcher, TransportDateIsReadOnlyForBuildMods)
{
    setup.writeConfig();
    // "yesterday" is no valid date, so reaching the action's own error proves that it was not
    // parsed.
    const auto ignored = run({"--transport_datetime", "yesterday", "FOOTPRINTS", "P9"});
    EXPECT_THAT(ignored.out, HasSubstr(kNoSuchPipeline));
    EXPECT_THAT(mainLogs(), Not(HasSubstr("transport date")));

    // A date without a time is refused, before the action prints its first line.
    const auto refused = run({"BUILD_MODS", "P1", "--transport_datetime", "2024-05-01"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.out, MatchesRegex(kTotalTimeLine));
    EXPECT_THAT(mainLogs(), HasSubstr("Exception: Failed to parse the transport date and time. Input was: "
                                      "'2024-05-01'."));

    // Accepted: the action starts (and here fails at its first SAP connection).
    const auto accepted = run({"BUILD_MODS", "P1", "--transport_datetime", "2024-05-01T12:00:00+02:00"});
    // Checks just the first connection line, which appears once the selection has been accepted.
    EXPECT_THAT(accepted.out, HasSubstr("Creating RFC connection: QAS_100"));
}

// An empty transport number would ask SAP for every transport ever imported.
TEST_F(Watcher, EmptyTransportOptionsAreCommandLineErrors)
{
    setup.writeConfig();
    for (const std::string option : {"transport_num", "transport_datetime"}) {
        SCOPED_TRACE(option);
        const auto refused = run({"BUILD_MODS", "P1", "--" + option, ""});
        EXPECT_EQ(refused.exitCode, 1);
        // The option library rejects the value, so the run ends before the configuration is read.
        EXPECT_THAT(refused.err, HasSubstr("Command line error: the argument for option '" + option + "' is invalid"));
        EXPECT_THAT(refused.err, HasSubstr("Run watcher --help for usage information"));
        // This line would mean that the action had started.
        EXPECT_THAT(refused.out, Not(HasSubstr("Creating RFC connection")));
    }
}

TEST_F(Watcher, TransportDateIsReadAfterTheLocks)
{
    setup.writeConfig();
    // Holds only the action's own lock, which is the first one asked for.
    const auto holder = holdLocks({{"BUILD_MODS", "P1"}});
    // "never" would end the run with 1 if it were parsed; 10 shows that the lock was tried first.
    EXPECT_EQ(run({"BUILD_MODS", "P1", "--transport_datetime", "never"}).exitCode, 10);
    EXPECT_THAT(mainLogs(), Not(HasSubstr("Failed to parse the transport date")));
}

} // namespace
