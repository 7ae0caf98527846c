/*
 * Runs the scheduling, replacing and deleting of agent tasks against a temporary unit directory
 * and reads the stored definitions back through the same task interface. A shared fixture fills a
 * TaskEnvironment with a fixed clock, a fixed zone and a sleeper that only advances a counter, so
 * start times and lock waits come out exact without real sleeping. Tests that complete a
 * registration through the schedule functions skip themselves without root, because the grant
 * comes first. The lock tests register their tasks directly instead, and a forked child holds the
 * real watcher lock while the parent deletes the task.
 */
#include "util/TaskScheduler.h"
#include "taskscheduler/UnitFiles.h"
#include "taskscheduler/testing/TaskTestbed.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/ScopedEnvironment.h"
#include "win/ComError.h"

#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zl::abap::util {
namespace {

namespace fs = std::filesystem;
using platform::tasks::TriggerType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2026-12-17 23:59:30 in Berlin (UTC+1).
const auto kLateEvening = date::sys_days(date::year(2026) / 12 / 17) + std::chrono::hours(22) +
                          std::chrono::minutes(59) + std::chrono::seconds(30);

// S_OK stands for "nothing was thrown", so comparing the result with a failure code also fails
// when the call unexpectedly succeeds. Other exception types pass through and fail the test
// themselves.
HRESULT comFailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const _com_error& e) {
        return e.Error();
    }
    return S_OK;
}

// Tasks in a temporary unit directory, run as "daemon", with a recording systemctl,
// a fixed clock and zone, and watcher locks below a temporary user-data directory.
class TaskSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bed_.program("watcher");
        bed_.program("sweeper");
        // Only the configuration directory is made. The user-data directory stays absent, since
        // some tests take its absence as proof that no grant ran.
        fs::create_directories(directories_.configPath.parent_path());
        std::ofstream(directories_.configPath) << "version = 2\n";
        // account_ is read at each connection, not here, so a test can change it after SetUp and
        // the next connect uses the new account.
        environment_.connect = [this] { return TaskService(bed_.settings(account_)); };
        environment_.now = [] { return kLateEvening; };
        environment_.timeZone = "Europe/Berlin";
        // Sleep and clock share fakeNow_: a pause moves the clock by exactly its own length, so a
        // timeout is reached once the pauses add up to it.
        environment_.sleeper = Sleeper([this](std::chrono::milliseconds pause) { fakeNow_ += pause; },
                                       [this] { return fakeNow_; });
        // The forked watcher inherits this resolver, so parent and child arrive at the same lock
        // file for the same key.
        environment_.resolveLockFile = [this](std::string_view category, std::string_view name) {
            return lockFilePathUnder(bed_.root() / "data", category, name);
        };
    }

    bool canGrant() const { return ::geteuid() == 0; }

    RegisteredTask onlyTask()
    {
        // Connects again and reads what is registered now, so nothing remembered from the
        // registering call can hide a difference. With no task at all, at(0) throws and ends the
        // test.
        const auto tasks = getRegisteredTasks(agentFolder());
        EXPECT_EQ(tasks.size(), 1u);
        return tasks.at(0);
    }

    TaskFolder agentFolder() { return getRootTaskFolder(connectTaskService(environment_)).getFolder("Zephlane"); }

    void expectUnitsVerify(const std::string& task)
    {
        const auto diagnostics = bed_.verify({platform::tasks::serviceUnitName(task), platform::tasks::timerUnitName(task)});
        // GTEST_SKIP returns from this helper only, not from the calling test. Callers therefore
        // keep it as their last statement, after their own checks.
        if (!diagnostics)
            GTEST_SKIP() << "systemd-analyze is not installed";
        EXPECT_EQ(*diagnostics, "") << task;
    }

    // A watcher of `key` in a child process, holding its lock until released.
    std::unique_ptr<testing::ForkedChild> watcherHolding(const WatcherInstanceLockKey& key)
    {
        // The lock has to be held by another process to stand for a running watcher. The child
        // gets a copy of the fixture by the fork, and exit code 3 tells a failed acquisition from
        // a normal end.
        auto child = std::make_unique<testing::ForkedChild>([this, key](const testing::ForkedChild::Side& side) {
            const auto lock = tryAcquireWatcherInstanceLock(key, log_.logger(), environment_.resolveLockFile);
            if (!lock)
                return 3;
            // Signalled only after the lock is held; earlier, the parent could probe a lock that
            // is still free. The lock lives until the lambda returns after the release.
            side.signalReady();
            side.waitForRelease();
            return 0;
        });
        EXPECT_TRUE(child->waitReady());
        return child;
    }

    platform::tasks::testing::TaskTestbed bed_;
    std::string account_ = "daemon";
    // This variable names the account checked before the grant, while account_ goes into the task
    // service's settings. Tests change one without the other to reach the two failures separately.
    testing::ScopedEnvironment serviceAccount_{"ZL_SERVICE_ACCOUNT", "daemon"};
    AgentDirectories directories_{bed_.root() / "config" / "config.toml", bed_.root() / "data",
                                  bed_.installDirectory(), {}};
    TaskEnvironment environment_;
    // Starts at the clock's epoch, so its distance from the epoch is the sum of all pauses so far.
    Sleeper::Clock::time_point fakeNow_{};
    testing::CapturedLog log_;
};

TEST_F(TaskSchedulerTest, TheOneTimeTaskRunsTheWatcherOnceAMinuteFromNow)
{
    if (!canGrant())
        GTEST_SKIP() << "the grant before a registration changes groups, which needs root";
    scheduleInitBuildMapTask("PIPE1", directories_, log_.logger(), environment_);
    const auto task = onlyTask();
    EXPECT_EQ(getTaskName(task), "INIT_BUILD_MAP_PIPE1");
    const auto& d = task.definition();
    EXPECT_EQ(d.author, "");
    EXPECT_EQ(d.description, "INIT_BUILD_MAP for pipeline: PIPE1");
    EXPECT_EQ(d.logonType, 5);
    EXPECT_EQ(d.userId, "NT AUTHORITY\\NetworkService");
    EXPECT_EQ(d.settings.multipleInstances, 2);
    EXPECT_EQ(d.settings.executionTimeLimit, "");
    EXPECT_TRUE(d.settings.startWhenAvailable);
    EXPECT_EQ(d.settings.priority, 5);
    ASSERT_EQ(d.triggers.size(), 1u);
    // 23:59:30 in Berlin plus 60 s passes midnight, so the date has to move on along with the
    // time. A one-time trigger has no repetition, hence the two empty strings.
    EXPECT_EQ(d.triggers[0], (platform::tasks::Trigger{TriggerType::Time, "TimeTrigger", "2026-12-18T00:00:30", "", ""}));
    ASSERT_EQ(d.actions.size(), 1u);
    EXPECT_EQ(d.actions[0].path, (bed_.installDirectory() / "watcher").string());
    EXPECT_EQ(d.actions[0].argumentsText, "INIT_BUILD_MAP PIPE1");
    EXPECT_EQ(d.actions[0].workingDirectory, bed_.installDirectory().string());
    expectUnitsVerify("INIT_BUILD_MAP_PIPE1");
}

TEST_F(TaskSchedulerTest, ADailyTaskReadsBackWithItsScheduleAndArguments)
{
    if (!canGrant())
        GTEST_SKIP() << "the grant before a registration changes groups, which needs root";
    // The arguments mix a space, a percent sign, a dollar sign and double quotes, characters that
    // unit files or command lines may treat specially.
    const ScheduledTask sweeper{"sweeper", {"--config", "/etc/agent dir/config.toml", "50%", "$HOME", "say\"hi\""},
                                "SWEEPER", std::nullopt};
    scheduleDailyTask(sweeper, "Log purger", {72, 60, 1}, directories_, log_.logger(), environment_);
    const auto d = onlyTask().definition();
    EXPECT_EQ(d.author, "ZL.ABAP.Agent");
    EXPECT_EQ(d.description, "Log purger");
    EXPECT_EQ(d.userId, "NT AUTHORITY\\NetworkService");
    EXPECT_FALSE(d.settings.multipleInstances.has_value());
    EXPECT_EQ(d.settings.executionTimeLimit, "PT72H");
    // The start is 23:59:30 plus 120 s. The schedule {72, 60, 1} lies within its ranges and
    // appears unchanged as PT72H, PT60M and P1D.
    EXPECT_EQ(d.triggers.at(0),
              (platform::tasks::Trigger{TriggerType::Daily, "DailyTrigger", "2026-12-18T00:01:30", "PT60M", "P1D"}));
    // The list must come back element by element. The joined text below quotes just the path with
    // a space and leaves the quotes inside say"hi" unescaped, so the list could not be recovered
    // reliably from it.
    EXPECT_EQ(d.actions.at(0).arguments, sweeper.arguments);
    EXPECT_EQ(d.actions.at(0).argumentsText, "--config \"/etc/agent dir/config.toml\" 50% $HOME say\"hi\"");
    EXPECT_EQ(d.actions.at(0).path, (bed_.installDirectory() / "sweeper").string());
    expectUnitsVerify("SWEEPER");
}

TEST_F(TaskSchedulerTest, ScheduleValuesAreClampedAsTheyAreUsed)
{
    if (!canGrant())
        GTEST_SKIP() << "the grant before a registration changes groups, which needs root";
    // Minutes 0 and 90 become 1 and 60, days 5 and -1 become 1 and 0. Hours are not clamped: 0 is
    // written as PT0S and -3 goes through as PT-3H.
    const struct {
        DailySchedule schedule;
        const char* interval;
        const char* duration;
        const char* limit;
    } cases[] = {
        {{0, 0, 5}, "PT1M", "P1D", "PT0S"},
        {{72, 90, -1}, "PT60M", "P0D", "PT72H"},
        {{-3, 5, 0}, "PT5M", "P0D", "PT-3H"},
    };
    for (const auto& c : cases) {
        // The task name is the same in each round, so the second and third registrations replace
        // the one before; onlyTask would report a leftover.
        scheduleDailyTask({"watcher", {"BUILD_MODS", "PIPE1"}, "BUILD_MODS_PIPE1", WatcherInstanceLockKey{"BUILD_MODS", "PIPE1"}},
                          "Build modifications", c.schedule, directories_, log_.logger(), environment_);
        const auto d = onlyTask().definition();
        EXPECT_EQ(d.triggers.at(0).repetitionInterval, c.interval);
        EXPECT_EQ(d.triggers.at(0).repetitionDuration, c.duration);
        EXPECT_EQ(d.settings.executionTimeLimit, c.limit);
        EXPECT_EQ(d.actions.at(0).argumentsText, "BUILD_MODS PIPE1");
    }
    expectUnitsVerify("BUILD_MODS_PIPE1");
}

TEST_F(TaskSchedulerTest, RegisteringTwiceLeavesOneTaskWithTheSecondStart)
{
    if (!canGrant())
        GTEST_SKIP() << "the grant before a registration changes groups, which needs root";
    scheduleInitBuildMapTask("PIPE1", directories_, log_.logger(), environment_);
    // One hour later the clock reads 00:59:30 in Berlin, and the 60 s delay gives 01:00:30. The
    // old start would show if the first definition had survived.
    environment_.now = [] { return kLateEvening + std::chrono::hours(1); };
    scheduleInitBuildMapTask("PIPE1", directories_, log_.logger(), environment_);
    EXPECT_EQ(onlyTask().definition().triggers.at(0).startBoundary, "2026-12-18T01:00:30");
    // The first task was disabled, found not running and deleted before the second registration.
    EXPECT_THAT(log_.lines("warning"),
                ElementsAre("Task Scheduler reported no instances of 'INIT_BUILD_MAP_PIPE1' could be stopped "
                            "(S_FALSE); deleting the task anyway"));
}

TEST_F(TaskSchedulerTest, WithoutSystemdTheUnitsAreWrittenAndTheTimerIsSaidInactive)
{
    if (!canGrant())
        GTEST_SKIP() << "the grant before a registration changes groups, which needs root";
    // The false argument makes the test bed report that systemd is not running. Registration still
    // succeeds, with a warning, and no systemctl call may be made.
    environment_.connect = [this] { return TaskService(bed_.settings(account_, false)); };
    scheduleInitBuildMapTask("PIPE1", directories_, log_.logger(), environment_);
    EXPECT_THAT(log_.lines("warning"), ElementsAre("systemd is not running: the units of task 'INIT_BUILD_MAP_PIPE1' "
                                                   "are written but its timer is not active"));
    EXPECT_TRUE(fs::exists(bed_.unitDirectory() / "zephlane-INIT_BUILD_MAP_PIPE1.timer"));
    EXPECT_THAT(bed_.systemctlCalls(), IsEmpty());
}

// Needs no root: the name checks throw before the grant, so neither the task folder nor the
// user-data directory may appear.
TEST_F(TaskSchedulerTest, EmptyNamesFailBeforeAnythingIsTouched)
{
    EXPECT_THROW(scheduleDailyTask({"", {}, "SWEEPER", {}}, "", {}, directories_, log_.logger(), environment_),
                 std::invalid_argument);
    EXPECT_THROW(scheduleDailyTask({"sweeper", {}, "", {}}, "", {}, directories_, log_.logger(), environment_),
                 std::invalid_argument);
    EXPECT_FALSE(fs::exists(bed_.unitDirectory() / "Zephlane.taskfolder"));
    EXPECT_FALSE(fs::exists(directories_.userdata));
}

TEST_F(TaskSchedulerTest, AMissingServiceAccountFailsBeforeTheGrant)
{
    // An unknown account and root, which does exist, must both be refused with 0x80070534. The
    // inner variable hides the fixture's "daemon" for one round.
    for (const char* account : {"zl-no-such-account", "root"}) {
        testing::ScopedEnvironment missing("ZL_SERVICE_ACCOUNT", account);
        EXPECT_EQ(comFailureOf([&] {
                      scheduleDailyTask({"sweeper", {}, "SWEEPER", {}}, "", {}, directories_, log_.logger(), environment_);
                  }),
                  HRESULT_FROM_WIN32(ERROR_NONE_MAPPED))
            << account;
        EXPECT_EQ(comFailureOf([&] { scheduleInitBuildMapTask("PIPE1", directories_, log_.logger(), environment_); }),
                  HRESULT_FROM_WIN32(ERROR_NONE_MAPPED))
            << account;
    }
    EXPECT_FALSE(fs::exists(directories_.userdata));
    EXPECT_FALSE(fs::exists(bed_.unitDirectory() / "Zephlane.taskfolder"));
    EXPECT_THAT(log_.lines(), IsEmpty());
}

// Looking for the task goes through getting or creating the agent folder, so the folder marker
// appears even though there is nothing to delete. No systemctl call may follow, as there is no
// timer to disable.
TEST_F(TaskSchedulerTest, DeletingAMissingTaskMakesTheFolderAndLogsNothing)
{
    deleteTask("SWEEPER", log_.logger(), environment_);
    deleteWatcherTask("FOOTPRINTS", "PIPE1", log_.logger(), environment_);
    EXPECT_TRUE(fs::exists(bed_.unitDirectory() / "Zephlane.taskfolder"));
    EXPECT_THAT(log_.lines(), IsEmpty());
    EXPECT_THAT(bed_.systemctlCalls(), IsEmpty());
}

TEST_F(TaskSchedulerTest, AMissingAccountIsNotMapped)
{
    // ZL_SERVICE_ACCOUNT still names "daemon" here, so the failure comes from the account in the
    // service's settings, once no name in the list is accepted.
    account_ = "zl-no-such-account";
    const auto service = connectTaskService(environment_);
    TaskDefinition d;
    EXPECT_EQ(comFailureOf([&] { setServiceAccountUser(service, d); }), HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
}

TEST(TaskTimes, LocalTimesInWholeSeconds)
{
    using namespace std::chrono;
    EXPECT_EQ(formatTaskTime(local_days(year(2025) / 3 / 4) + hours(5) + minutes(6) + seconds(7)),
              "2025-03-04T05:06:07");
    TaskEnvironment environment;
    // The 999 ms must be dropped, not rounded up: 23:59:30.999 plus 120 s is 00:01:30. In UTC the
    // same instant plus 60 s is still on the 17th.
    environment.now = [] { return kLateEvening + milliseconds(999); };
    environment.timeZone = "Europe/Berlin";
    EXPECT_EQ(formatTaskTime(localTaskTime(environment, seconds(120))), "2026-12-18T00:01:30");
    environment.timeZone = "UTC";
    EXPECT_EQ(formatTaskTime(localTaskTime(environment, seconds(60))), "2026-12-17T23:00:30");
}

TEST(TaskArguments, OnlyArgumentsWithASpaceAreQuoted)
{
    EXPECT_EQ(joinTaskArguments({"BUILD_MODS", "PIPE1"}), "BUILD_MODS PIPE1");
    EXPECT_EQ(joinTaskArguments({"--config", "/opt/agent dir/config.toml"}), "--config \"/opt/agent dir/config.toml\"");
    // An empty argument adds nothing, not even its space.
    EXPECT_EQ(joinTaskArguments({"", "x"}), "x");
    EXPECT_EQ(joinTaskArguments({}), "");
}

class TaskLockWaitTest : public TaskSchedulerTest {
protected:
    // Registers without going through the schedule functions and their grant, so the lock tests
    // also run without root.
    void registerWatcherTask(const std::string& name)
    {
        TaskService service(bed_.settings(account_));
        const auto folder = getOrCreateTaskFolder(getRootTaskFolder(service), "Zephlane");
        auto definition = newTaskDefinition(service);
        definition.actions.push_back({(bed_.installDirectory() / "watcher").string(), {}, "", ""});
        registerTask(folder, name, definition);
    }

    std::chrono::milliseconds waited() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(fakeNow_.time_since_epoch());
    }
};

TEST_F(TaskLockWaitTest, AFreeLockIsProbedOnceWithoutDelay)
{
    registerWatcherTask("FOOTPRINTS_PIPE1");
    // With the service active there is an instance to stop, so the S_FALSE warning of the other
    // deletions must not appear.
    bed_.setServiceActive(true);
    deleteWatcherTask("FOOTPRINTS", "PIPE1", log_.logger(), environment_);
    EXPECT_EQ(waited().count(), 0);
    EXPECT_THAT(log_.lines("warning"), IsEmpty());
    EXPECT_FALSE(findRegisteredTask(agentFolder(), "FOOTPRINTS_PIPE1").has_value());
}

TEST_F(TaskLockWaitTest, TheWaitEndsWhenTheWatcherLetsGo)
{
    registerWatcherTask("FOOTPRINTS_PIPE1");
    const auto watcher = watcherHolding({"FOOTPRINTS", "PIPE1"});
    // Replaces the fixture's sleeper with one that also ends the watcher in the middle of the
    // wait.
    environment_.sleeper = Sleeper(
        [&](std::chrono::milliseconds pause) {
            fakeNow_ += pause;
            // Pauses of 200 ms hit 1 s exactly at the fifth one. Waiting for the child's exit
            // makes sure the lock is free before the next probe, so the deletion ends its wait at
            // 1 s.
            if (waited() == std::chrono::seconds(1)) {
                watcher->release();
                watcher->wait();
            }
        },
        [this] { return fakeNow_; });
    deleteWatcherTask("FOOTPRINTS", "PIPE1", log_.logger(), environment_);
    EXPECT_EQ(waited(), std::chrono::seconds(1));
    EXPECT_THAT(log_.lines("warning"), ElementsAre(::testing::HasSubstr("(S_FALSE)")));
    EXPECT_FALSE(findRegisteredTask(agentFolder(), "FOOTPRINTS_PIPE1").has_value());
}

TEST_F(TaskLockWaitTest, RemovingBuildModsWaitsTheFullTimeWhileTheInitialBuildMapRuns)
{
    registerWatcherTask("BUILD_MODS_PIPE1");
    // The child holds the lock of another action name, yet the removal of BUILD_MODS has to wait
    // for it: both exclude each other within one pipeline. After 50 pauses of 200 ms the task is
    // deleted all the same.
    const auto initialBuildMap = watcherHolding({"BUILD_MODE_EXCLUSIVE_ACTION", "PIPE1"});
    deleteWatcherTask("BUILD_MODS", "PIPE1", log_.logger(), environment_);
    EXPECT_EQ(waited(), std::chrono::seconds(10));
    EXPECT_EQ(log_.lines("warning").back(),
              "Timed out waiting 10000 ms for watcher task 'BUILD_MODS_PIPE1' to release its single-instance lock; a "
              "watcher instance may still be running while deleting the task");
    EXPECT_FALSE(findRegisteredTask(agentFolder(), "BUILD_MODS_PIPE1").has_value());
    // Another pipeline's removal does not wait.
    registerWatcherTask("BUILD_MODS_PIPE2");
    // Zeroed so that waited() counts only the second deletion. The child still holds PIPE1's lock
    // at this point.
    fakeNow_ = {};
    deleteWatcherTask("BUILD_MODS", "PIPE2", log_.logger(), environment_);
    EXPECT_EQ(waited().count(), 0);
}

} // namespace
} // namespace zl::abap::util
