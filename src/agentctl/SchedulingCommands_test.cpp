// buildmap, buildmods, footprints and sweeper, run as the built program on a
// temporary machine whose tasks are systemd units in a temporary directory.
#include "WindowsErrorReporting.h"
#include "testing/TaskMachine.h"
#include "util/TextConversion.h"
#include "util/WatcherInstanceLock.h"
#include "util/testing/BackgroundProgram.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/ScopedEnvironment.h"
#include "win/ComError.h"

#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zl::abap::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct Scheduling : testing::TaskMachineFixture {
    void requireRegistration()
    {
        if (!canRegister())
            GTEST_SKIP() << "registrations change groups (root) and run as the account daemon";
    }

    // An empty task list alone would not tell a run that did nothing from one that called
    // systemctl and left no task behind, so the recorded systemctl calls must be empty as well.
    void expectNothingRegistered() const
    {
        EXPECT_THAT(taskNames(), IsEmpty());
        EXPECT_THAT(bed.systemctlCalls(), IsEmpty());
    }

    // Takes the task's bare name, without a unit suffix, and has its service and timer units
    // verified together in one call, since a task consists of both.
    void expectUnitsVerify(const std::string& name) const
    {
        const auto diagnostics =
            bed.verify({platform::tasks::serviceUnitName(name), platform::tasks::timerUnitName(name)});
        // The result is tested before it is read: without a value the units go unchecked, and with
        // one the diagnostics must be empty text.
        if (diagnostics) {
            EXPECT_EQ(*diagnostics, "") << name;
        }
    }
};

// The help branch compares the command word exactly, so "HELP" falls through to the command table
// and fails there. The table itself is more lenient: another test starts buildmods with "RUN" and
// succeeds.
TEST_F(Scheduling, HelpIsPrintedOnlyForTheExactWord)
{
    const struct {
        const char* resource;
        std::string help;
    } cases[] = {
        {"buildmap", "buildmap <command> --pipeline <pipeline>:\ncommands:\n  help : buildmap command help\n"
                     "  run : configure one-time collection of build map\n"},
        {"buildmods", "buildmods <command> --pipeline <pipeline>\ncommands:\n  help : buildmods command help\n"
                      "  run : configure collection of build mods\n  stop: stop collection of buildmods\n"},
        {"footprints", "footprints <command> --pipeline <pipeline>:\ncommands:\n  help : footprints command help\n"
                       "  run : configure collection of footprints\n"},
        {"sweeper", "sweeper <command> [args]\ncommands:\n  help : sweeper command help\n"
                    "  run : schedule purging of the log files\n"
                    "    [--use_config <path/to/the/non-default/config>]\n  stop: stop purging of the log files\n"},
    };
    for (const auto& c : cases) {
        // The local result is also called run and hides the fixture's method from its own
        // declaration on, so the call has to go through this.
        const auto run = this->run({c.resource, "help"});
        EXPECT_EQ(run.exitCode, 0) << c.resource;
        // Only the end of the output is compared, which leaves room for log lines before the help
        // text but for nothing after it.
        EXPECT_TRUE(run.out.ends_with(c.help)) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const auto upper = run({"buildmods", "HELP"});
    EXPECT_EQ(upper.exitCode, 1);
    EXPECT_THAT(upper.err, HasSubstr("[error] Unknown buildmods command: HELP\n"));
    EXPECT_THAT(upper.out, Not(HasSubstr("commands:")));
    expectNothingRegistered();
}

// buildmap sets failuresOnStandardError, so its message is a bare line and the whole of standard
// error can be compared. The others report through the logger, where the message follows "[error]
// ". "stop" is a good unknown word for buildmap because its command table holds "run" alone.
TEST_F(Scheduling, UnknownCommandsAreReportedOnEachResourcesChannel)
{
    const auto buildmap = run({"buildmap", "stop", "--pipeline", "P1"});
    EXPECT_EQ(buildmap.exitCode, 1);
    EXPECT_EQ(buildmap.err, "Unknown buildmap command: stop\n");
    for (const std::string resource : {"footprints", "sweeper"}) {
        const auto other = run({resource, "start"});
        EXPECT_EQ(other.exitCode, 1);
        EXPECT_THAT(other.err, HasSubstr("[error] Unknown " + resource + " command: start\n"));
    }
    // An undeclared option is the entry's command-line error.
    const auto undeclared = run({"buildmods", "run", "--use_config", "x"});
    // Only sweeper declares --use_config. For buildmods the parse fails before the handler's try
    // block is entered, so the exception passes the resource by and the text differs from its own
    // errors.
    EXPECT_EQ(undeclared.exitCode, 1);
    EXPECT_THAT(undeclared.err, HasSubstr("Command line error: "));
    expectNothingRegistered();
}

// The pipeline option is not marked as required when it is declared, so parsing succeeds and the
// missing value is noticed only once the command has been found and started.
TEST_F(Scheduling, AMissingPipelineOptionTouchesNoTask)
{
    const auto footprints = run({"footprints", "run"});
    EXPECT_EQ(footprints.exitCode, 1);
    EXPECT_THAT(footprints.out, HasSubstr("[info] resource = footprints. command = run\n"));
    // footprints reports its other failures through the logger, but this message is bare and is
    // the whole of standard error, so it does not come through the shared handler's catch block.
    // The buildmods check below expects the "[error] " prefix for the same text.
    EXPECT_EQ(footprints.err, "Missing required argument: pipeline\n");

    const auto buildmap = run({"buildmap", "run"});
    EXPECT_EQ(buildmap.exitCode, 1);
    EXPECT_EQ(buildmap.err, "Missing required argument: pipeline\n");

    const auto buildmods = run({"buildmods", "stop"});
    EXPECT_EQ(buildmods.exitCode, 1);
    EXPECT_THAT(buildmods.err, HasSubstr("[error] Missing required argument: pipeline\n"));
    expectNothingRegistered();
    // This goes further than the task list: a run refused for its arguments must not leave this
    // entry in the unit directory either.
    EXPECT_FALSE(fs::exists(bed.unitDirectory() / "Zephlane.taskfolder"));
}

// The configured name is "P1". "p1" differs from it only in case and "P1 " only by a trailing
// blank, so a lookup that folded case or trimmed its input would fail here.
TEST_F(Scheduling, PipelineNamesMustMatchExactly)
{
    const auto buildmap = run({"buildmap", "run", "--pipeline", "p1"});
    EXPECT_EQ(buildmap.exitCode, 1);
    EXPECT_EQ(buildmap.err, "Could not find pipeline: p1\n");
    for (const std::string name : {"p1", "P1 "}) {
        const auto run = this->run({"buildmods", "run", "-p", name});
        EXPECT_EQ(run.exitCode, 1);
        // The name is repeated as it was given, so for the second value the expected text has the
        // blank directly before the line break.
        EXPECT_THAT(run.err, HasSubstr("[error] Could not find pipeline: " + name + "\n"));
    }
    expectNothingRegistered();
}

// Stopping is idempotent: with no task registered it still exits with 0, logs the usual line and
// makes no systemctl call. That is why this test needs no right to register anything.
TEST_F(Scheduling, StoppingWithoutATaskSucceeds)
{
    const struct {
        const char* resource;
        std::vector<std::string> options;
        const char* line;
    } cases[] = {
        {"buildmods", {"--pipeline", "P1"}, "[info] Stopped buildmods run\n"},
        {"footprints", {"--pipeline", "P2"}, "[info] Stopped footprints run\n"},
        {"sweeper", {}, "[info] Stopped sweeper run\n"},
    };
    for (const auto& c : cases) {
        // The options are appended after the command word, giving for example footprints stop
        // --pipeline P2. sweeper belongs to no pipeline, so its list is empty and only the two
        // words remain.
        std::vector<std::string> args{c.resource, "stop"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = this->run(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.line));
        EXPECT_EQ(run.err, "");
    }
    expectNothingRegistered();
}

// Registers the same task twice, before and after crash dumps are configured, to compare the core
// limit in the two service units and to see the second registration replace the first. The
// upper-case "RUN" in the first call also shows that command words other than help are found
// whatever their case.
TEST_F(Scheduling, BuildModsRunsEveryFiveMinutesForAtMostThreeDays)
{
    requireRegistration();
    // Without crash dumps configured the unit keeps the default core limit.
    auto run = this->run({"buildmods", "RUN", "--pipeline", "P1"});
    // An assertion that ends the test, because the lines after it read the units of a task that
    // would not exist after a failed run.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(serviceUnit("BUILD_MODS_P1"), Not(HasSubstr("LimitCORE")));

    {
        // The installation runs in the test's own process, so PROGRAMDATA has to point at the
        // fixture's directory here. The inner block puts the variable back before the next run,
        // whose unit is then expected to carry LimitCORE=infinity.
        testing::ScopedEnvironment programData("PROGRAMDATA", this->programData.string());
        ASSERT_EQ(installWindowsErrorReporting(), 0);
    }
    run = this->run({"buildmods", "run", "--pipeline", "P1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("[info] Run scheduled daily. interval = 00:05:00.\n"));
    // The first task was replaced: disabled, found not running, deleted.
    EXPECT_THAT(run.err, HasSubstr("[warning] Task Scheduler reported no instances of 'BUILD_MODS_P1' could be "
                                   "stopped (S_FALSE); deleting the task anyway\n"));
    // Exactly one name after two runs shows that the second run replaced the task instead of
    // adding another beside it.
    EXPECT_THAT(taskNames(), ElementsAre("BUILD_MODS_P1"));

    const auto d = task("BUILD_MODS_P1");
    EXPECT_EQ(d.description, "BUILD_MODS for pipeline: P1");
    EXPECT_EQ(d.author, "ZL.ABAP.Agent");
    // The limit appears in two notations: PT72H in the task and RuntimeMaxSec=72h in the service
    // unit, both three days. Likewise PT5M becomes OnUnitActiveSec=5min in the timer unit.
    // Repeating for P1D at PT5M makes 288 intervals, which fill the day.
    EXPECT_EQ(d.settings.executionTimeLimit, "PT72H");
    EXPECT_EQ(d.triggers.at(0).repetitionInterval, "PT5M");
    EXPECT_EQ(d.triggers.at(0).repetitionDuration, "P1D");
    EXPECT_EQ(d.actions.at(0).arguments, (std::vector<std::string>{"BUILD_MODS", "P1"}));

    const std::string install = bed.installDirectory().string();
    const std::string service = serviceUnit("BUILD_MODS_P1");
    // The expected text includes the line breaks on both sides, so it matches a whole line of the
    // unit. A longer value that merely starts with "daemon" would not pass.
    EXPECT_THAT(service, HasSubstr("\nUser=daemon\n"));
    EXPECT_THAT(service, HasSubstr("\nWorkingDirectory=" + install + "\n"));
    EXPECT_THAT(service, HasSubstr("\nExecStart=\"" + install + "/watcher\" \"BUILD_MODS\" \"P1\"\n"));
    EXPECT_THAT(service, HasSubstr("\nRuntimeMaxSec=72h\n"));
    EXPECT_THAT(service, HasSubstr("\nLimitCORE=infinity\n"));
    EXPECT_THAT(timerUnit("BUILD_MODS_P1"), HasSubstr("\nOnUnitActiveSec=5min\n"));
    expectUnitsVerify("BUILD_MODS_P1");
}

// PT0S is the Task Scheduler's notation for no limit, not for a limit of zero seconds. The service
// unit must therefore leave out RuntimeMaxSec altogether rather than carry a zero.
TEST_F(Scheduling, FootprintsRunWithoutATimeLimit)
{
    requireRegistration();
    const auto run = this->run({"footprints", "run", "--pipeline", "P2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("[info] resource = footprints. command = run\n"));
    EXPECT_THAT(run.out, HasSubstr("[info] pipline: P2\n"));
    EXPECT_THAT(run.out, HasSubstr("[info] Run scheduled daily. interval = 00:05:00.\n"));
    const auto d = task("FOOTPRINTS_P2");
    EXPECT_EQ(d.settings.executionTimeLimit, "PT0S");
    EXPECT_EQ(d.triggers.at(0).repetitionInterval, "PT5M");
    EXPECT_THAT(serviceUnit("FOOTPRINTS_P2"), Not(HasSubstr("RuntimeMaxSec")));
    expectUnitsVerify("FOOTPRINTS_P2");

    // Here the stop meets a task that is really registered and has to remove it; stopping without
    // one is tested separately.
    const auto stop = this->run({"footprints", "stop", "--pipeline", "P2"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_THAT(taskNames(), IsEmpty());
}

// The start time depends on when the program reads the clock, so it cannot be compared with one
// value. The test computes the expected time before and after the run and requires the registered
// one to lie between them.
TEST_F(Scheduling, TheInitialBuildMapRunsOnceAMinuteAfterRegistration)
{
    requireRegistration();
    const auto localNow = [] {
        // Rounded down to whole seconds, because %S would otherwise print the fraction of the
        // clock's finer unit and the text would no longer have the form of the start boundary.
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        return date::format("%Y-%m-%dT%H:%M:%S", date::current_zone()->to_local(now) + std::chrono::seconds(60));
    };
    const std::string earliest = localNow();
    const auto run = this->run({"buildmap", "run", "--pipeline", "P1"});
    // If the first reading is taken at 10:00:00 and this one at 10:00:02, any start from 10:01:00
    // to 10:01:02 is accepted.
    const std::string latest = localNow();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Only the grant speaks.
    EXPECT_TRUE(run.out.ends_with("[info] Setting directory permissions for '" + userData.string() + "'\n"))
        << run.out;

    const auto d = task("INIT_BUILD_MAP_P1");
    ASSERT_EQ(d.triggers.size(), 1u);
    EXPECT_EQ(d.triggers[0].type, platform::tasks::TriggerType::Time);
    // Comparing the texts compares the times, since every field has a fixed width and the largest
    // unit comes first.
    EXPECT_GE(d.triggers[0].startBoundary, earliest);
    EXPECT_LE(d.triggers[0].startBoundary, latest);
    EXPECT_EQ(d.actions.at(0).argumentsText, "INIT_BUILD_MAP P1");
    // The timer unit wants a blank where the start boundary has its T. Characters 0 to 9 are the
    // date, character 10 is the T, and the time starts at 11.
    EXPECT_THAT(timerUnit("INIT_BUILD_MAP_P1"), HasSubstr("\nOnCalendar=" + d.triggers[0].startBoundary.substr(0, 10) +
                                                          " " + d.triggers[0].startBoundary.substr(11) + "\n"));
    expectUnitsVerify("INIT_BUILD_MAP_P1");
}

// The account is looked up before anything is granted or registered, so the failure leaves neither
// a task nor the user data directory behind.
TEST_F(Scheduling, AMissingTaskAccountRegistersNothing)
{
    taskAccount = "zl-no-such-account";
    const auto run = this->run({"buildmods", "run", "--pipeline", "P1"});
    EXPECT_EQ(run.exitCode, 1);
    // The expected text is taken from the same system message for ERROR_NONE_MAPPED that the
    // program reports, so the test does not depend on its wording.
    const std::string text = util::toUtf8(_com_error(HRESULT_FROM_WIN32(ERROR_NONE_MAPPED)).ErrorMessage());
    EXPECT_THAT(run.err, HasSubstr("[error] Could not schedule buildmods: " + text + "\n"));
    EXPECT_THAT(taskNames(), IsEmpty());
    // Nothing was granted either.
    EXPECT_FALSE(fs::exists(userData));
}

// Replacing the task while a build holds the pipeline's exclusive lock must wait for that build. A
// child process plays the build, a second agentctl runs in the background, and the steps are
// ordered so that the old task can be observed while the lock is held.
TEST_F(Scheduling, ASecondRunWaitsForTheRunningBuildToLetGo)
{
    requireRegistration();
    ASSERT_EQ(run({"buildmods", "run", "--pipeline", "P1"}).exitCode, 0);

    const util::WatcherInstanceLockKey exclusive{"BUILD_MODE_EXCLUSIVE_ACTION", "P1"};
    // Resolves lock files below the fixture's user data directory, so that the child takes the
    // very lock the program under test waits for.
    const auto resolve = [this](std::string_view category, std::string_view name) {
        return util::lockFilePathUnder(userData, category, name);
    };
    testing::ForkedChild build([&](const testing::ForkedChild::Side& side) {
        testing::CapturedLog log;
        // Without the lock the child exits with 3 and never signals that it is ready, so the test
        // stops at waitReady instead of going on with nothing held. The lock lives in this local
        // until the child returns.
        const auto lock = util::tryAcquireWatcherInstanceLock(exclusive, log.logger(), resolve);
        if (!lock)
            return 3;
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    ASSERT_TRUE(build.waitReady());

    auto env = taskEnvironment();
    // This run is started directly rather than through the fixture's run, because the test has to
    // act while it is still waiting. The debug level is needed for the line about the freed lock
    // that is checked at the end.
    testing::BackgroundProgram second(
        ZL_AGENTCTL_PROGRAM, {"--log_level", "debug", "buildmods", "run", "--pipeline", "P1"},
        [](const std::string& line) {
            // Two fragments are matched instead of the whole line, since the lock file's path
            // between them and the PID after them differ from run to run.
            return line.find("Single-instance lock 'ZL.ABAP.Watcher_BUILD_MODE_EXCLUSIVE_ACTION_P1' at '") !=
                       std::string::npos &&
                   line.find("' is still held (last reported PID ") != std::string::npos;
        },
        env);
    // The old task is still there while the build runs.
    EXPECT_THAT(taskNames(), ElementsAre("BUILD_MODS_P1"));
    // The lock must be let go before waiting for the second run, which would otherwise go on
    // waiting for it.
    build.release();
    EXPECT_EQ(build.wait(), 0);
    EXPECT_EQ(second.waitForExit(), 0) << second.errorOutput();
    EXPECT_THAT(withoutTimes(second.output()), HasSubstr("[debug] Single-instance lock "
                                           "'ZL.ABAP.Watcher_BUILD_MODE_EXCLUSIVE_ACTION_P1' is free\n"));
    // Together with the line saying the lock is free, this shows that the second run went on
    // because the build ended and not because it gave up waiting.
    EXPECT_THAT(second.errorOutput(), Not(HasSubstr("Timed out")));
    EXPECT_THAT(taskNames(), ElementsAre("BUILD_MODS_P1"));
}

struct SweeperRun : Scheduling {
    // Writes a configuration with the given permissions, creating missing parent directories, and
    // returns its path. The default, read and write for the owner and read for everyone else, lets
    // the task account read the file itself.
    fs::path writeSweeperConfig(const fs::path& file, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write |
                                                                          fs::perms::group_read |
                                                                          fs::perms::others_read) const
    {
        fs::create_directories(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the permissions change. Setting them explicitly also keeps the test process's
        // umask from deciding the outcome.
        std::ofstream(file) << configText();
        fs::permissions(file, perms);
        return file;
    }
};

// The hourly interval shows up as 01:00:00 in the log line and as PT60M in the task. With no
// configuration given, the ExecStart line must end right after the quoted program, without an
// empty argument.
TEST_F(SweeperRun, WithoutAConfigurationTheSweeperStartsWithoutArguments)
{
    requireRegistration();
    const auto run = this->run({"sweeper", "run"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("[info] Scheduled sweeper run with retention period specified in the config file, "
                                   "interval: 01:00:00, duration: 1 day(s) and 00:00:00\n"));
    const auto d = task("SWEEPER");
    EXPECT_EQ(d.description, "Purging logs with retention period specified in the config file");
    EXPECT_EQ(d.settings.executionTimeLimit, "PT72H");
    EXPECT_EQ(d.triggers.at(0).repetitionInterval, "PT60M");
    EXPECT_THAT(d.actions.at(0).arguments, IsEmpty());
    EXPECT_THAT(serviceUnit("SWEEPER"),
                HasSubstr("\nExecStart=\"" + bed.installDirectory().string() + "/sweeper\"\n"));
    // The sweeper keeps the default core limit whatever watcher's crash dumps are.
    EXPECT_THAT(serviceUnit("SWEEPER"), Not(HasSubstr("LimitCORE")));
    expectUnitsVerify("SWEEPER");
}

TEST_F(SweeperRun, TheConfigurationPathIsHandedOnAbsolute)
{
    requireRegistration();
    // Both the directory and the file name contain a blank, to show where quoting happens: the
    // argument list holds the raw path, the joined text quotes the path but not --config, and the
    // unit quotes every argument.
    const fs::path spaced = writeSweeperConfig(workDir / "conf dir" / "sweeper config.toml");
    auto run = this->run({"sweeper", "run", "--use_config", spaced.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto action = task("SWEEPER").actions.at(0);
    EXPECT_EQ(action.arguments, (std::vector<std::string>{"--config", spaced.string()}));
    EXPECT_EQ(action.argumentsText, "--config \"" + spaced.string() + "\"");
    EXPECT_THAT(serviceUnit("SWEEPER"), HasSubstr("/sweeper\" \"--config\" \"" + spaced.string() + "\"\n"));

    // Relative to agentctl's working directory, not to the task's.
    writeSweeperConfig(workDir / "sweeper.toml");
    run = this->run({"sweeper", "run", "--use_config", "sweeper.toml"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    action = task("SWEEPER").actions.at(0);
    EXPECT_EQ(action.arguments, (std::vector<std::string>{"--config", (workDir / "sweeper.toml").string()}));
    // Both runs registered under the same name, so the second configuration replaced the first and
    // no other task exists.
    EXPECT_THAT(taskNames(), ElementsAre("SWEEPER"));
    expectUnitsVerify("SWEEPER");
}

TEST_F(SweeperRun, AConfigurationTheTaskCannotReadIsRefused)
{
    // This case comes before registration is required, because a missing file is refused before
    // any task is touched. The message repeats the relative path as it was typed.
    const auto missing = run({"sweeper", "run", "--use_config", "missing.toml"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err,
                HasSubstr("[error] Config file specified with --use_config does not exist: missing.toml\n"));
    expectNothingRegistered();

    requireRegistration();
    // In the first case the file itself is closed to others. In the second the file is readable by
    // others, but its directory is open to the owner alone, so the message must name the directory
    // and not the file.
    const struct {
        fs::path file;
        fs::perms filePerms;
        fs::path denied;
    } cases[] = {
        {workDir / "private.toml", fs::perms::owner_read | fs::perms::owner_write, workDir / "private.toml"},
        {workDir / "closed" / "sweeper.toml", fs::perms::owner_read | fs::perms::others_read, workDir / "closed"},
    };
    fs::create_directories(workDir / "closed");
    // The directory is closed before the file is written into it. That order holds, because
    // create_directories leaves the permissions of an existing directory as they are.
    fs::permissions(workDir / "closed", fs::perms::owner_all);
    for (const auto& c : cases) {
        writeSweeperConfig(c.file, c.filePerms);
        const auto run = this->run({"sweeper", "run", "--use_config", c.file.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, HasSubstr("[error] Config file specified with --use_config is not readable by the "
                                       "task account 'daemon': no access to '" +
                                       c.denied.string() + "'\n"));
    }
    expectNothingRegistered();
}

// The scheduled watcher is started with the action and the pipeline only, so a --config given to
// agentctl does not reach it. The run still succeeds and the difference is reported as a warning.
TEST_F(Scheduling, ANonDefaultConfigurationIsNotWhatWatcherReads)
{
    requireRegistration();
    const fs::path other = dir.path() / "other" / "config.toml";
    fs::create_directories(other.parent_path());
    // The file has the same text as the default configuration, so pipeline P1 is found in it and
    // the path is the only thing that differs.
    std::ofstream(other) << configText();
    const auto run = this->run({"--config", other.string(), "buildmods", "run", "--pipeline", "P1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("[warning] The scheduled watcher reads its default configuration " +
                                   defaultConfig().string() + ", not " + other.string()));
    // The default configuration gives no warning.
    const auto usual = this->run({"buildmods", "run", "--pipeline", "P1"});
    EXPECT_EQ(usual.exitCode, 0);
    // Standard error need not be empty, as this run replaces the task of the previous one and may
    // warn about that. Only the warning about the configuration has to be absent.
    EXPECT_THAT(usual.err, Not(HasSubstr("default configuration")));
}

} // namespace
} // namespace zl::abap::cli
