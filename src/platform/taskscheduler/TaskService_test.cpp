/*
 * Exercises the task service against a testbed that supplies a unit directory and records the
 * systemctl calls. Some tests check the pure text functions for unit names, quoting and timer
 * contents. Others register, read back, stop and delete tasks through folders, then compare the
 * recorded calls as an exact sequence. That makes the order and number of systemctl calls part of
 * what is tested, so an added or reordered call in the service fails here.
 */
#include "taskscheduler/TaskService.h"
#include "taskscheduler/UnitFiles.h"
#include "taskscheduler/testing/TaskTestbed.h"
#include "win/ComError.h"

#include <functional>
#include <gtest/gtest.h>

namespace zl::platform::tasks {
namespace {

// Turns a call's outcome into a value that can be compared: the HRESULT of a thrown _com_error, or
// S_OK when nothing was thrown. Other exceptions escape and fail the test.
HRESULT failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const _com_error& e) {
        return e.Error();
    }
    return S_OK;
}

// A daily task whose texts hold characters that need care in unit files: percent signs, quotes, a
// line break, a dollar sign, a backslash and spaces. A plain definition would pass the read-back
// test even with broken escaping.
TaskDefinition dailyDefinition(const std::filesystem::path& program)
{
    TaskDefinition d;
    d.author = "ZL.ABAP.Agent";
    d.description = "Sweeper 100% \"daily\"\nsecond line";
    d.logonType = kLogonServiceAccount;
    d.userId = "NT AUTHORITY\\NetworkService";
    d.settings.startWhenAvailable = true;
    d.settings.executionTimeLimit = "PT72H";
    d.triggers.push_back({TriggerType::Daily, "DailyTrigger", "2026-12-18T00:01:30", "PT60M", "P1D"});
    // The argument list and the argument text deliberately differ, so reading back one in place of
    // the other would be noticed.
    d.actions.push_back({program.string(),
                         {"--config", "/etc/agent dir/config.toml", "100%", "$HOME", "say \"hi\"", "back\\slash"},
                         "--config \"/etc/agent dir/config.toml\"",
                         program.parent_path().string()});
    d.keepCoreDumps = true;
    return d;
}

// The account "daemon": systemd warns about "nobody" as a service user.
class TaskServiceTest : public ::testing::Test {
protected:
    // Members are initialised in the order declared: the service needs the testbed's settings, and
    // the root folder needs the service.
    testing::TaskTestbed bed_;
    TaskService service_{bed_.settings("daemon")};
    TaskFolder root_ = service_.getFolder("\\");
};

TEST(UnitNames, FollowSystemdEscaping)
{
    EXPECT_EQ(escapeUnitName("BUILD_MODS_PIPE1"), "BUILD_MODS_PIPE1");
    // A slash becomes a dash, so a real dash has to be written as \x2d to stay distinct. The space
    // becomes \x20, its hexadecimal code.
    EXPECT_EQ(escapeUnitName("a b/c-d"), "a\\x20b-c\\x2dd");
    // A dot is escaped at the start of the name and kept elsewhere.
    EXPECT_EQ(escapeUnitName(".hidden.x"), "\\x2ehidden.x");
    EXPECT_EQ(serviceUnitName("SWEEPER"), "zephlane-SWEEPER.service");
    EXPECT_EQ(timerUnitName("SWEEPER"), "zephlane-SWEEPER.timer");
}

TEST(UnitNames, QuoteExecWordsAsSystemdReadsThem)
{
    EXPECT_EQ(quoteExecWord("a b"), "\"a b\"");
    // systemd expands percent specifiers and dollar variables in a command line, so each of these
    // characters is doubled to stand for itself.
    EXPECT_EQ(quoteExecWord("100%"), "\"100%%\"");
    EXPECT_EQ(quoteExecWord("$HOME"), "\"$$HOME\"");
    EXPECT_EQ(quoteExecWord("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(quoteExecWord("a\\b"), "\"a\\\\b\"");
}

TEST_F(TaskServiceTest, TheFolderIsAMarkerMadeOnce)
{
    // Looking the folder up before it is made shows that getFolder does not create it.
    EXPECT_EQ(failureOf([&] { root_.getFolder("Zephlane"); }), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(root_.createFolder("Zephlane").path(), "\\Zephlane");
    EXPECT_EQ(failureOf([&] { root_.createFolder("Zephlane"); }), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(root_.getFolder("Zephlane").path(), "\\Zephlane");
    EXPECT_TRUE(root_.getTasks().empty());
}

TEST_F(TaskServiceTest, ARegisteredTaskReadsBackAndItsUnitsPassTheChecker)
{
    const auto folder = root_.createFolder("Zephlane");
    const auto definition = dailyDefinition(bed_.program("sweeper"));
    folder.registerTaskDefinition("SWEEPER", definition);

    const auto tasks = folder.getTasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].name(), "SWEEPER");
    // Compares every field through the defaulted operator==, so a field that is lost between
    // writing and reading the units fails the test.
    EXPECT_EQ(tasks[0].definition(), definition);
    EXPECT_EQ(bed_.systemctlCalls(), (std::vector<std::string>{"daemon-reload", "enable --now zephlane-SWEEPER.timer"}));

    // An empty optional means that the checker is not available. The skip comes last, so the
    // read-back and the recorded calls have been checked by then.
    const auto diagnostics = bed_.verify({"zephlane-SWEEPER.service", "zephlane-SWEEPER.timer"});
    if (!diagnostics)
        GTEST_SKIP() << "systemd-analyze is not installed";
    EXPECT_EQ(*diagnostics, "");
}

TEST_F(TaskServiceTest, TimersCarryTheScheduleOfEachShape)
{
    auto daily = dailyDefinition("/opt/agent/sweeper");
    const auto repeating = timerUnitText("SWEEPER", daily);
    // The interval PT60M appears as 60min between runs, with the first run 120 seconds after the
    // timer becomes active.
    EXPECT_NE(repeating.find("OnActiveSec=120s\nOnUnitActiveSec=60min\n"), std::string::npos) << repeating;
    EXPECT_NE(repeating.find("Persistent=true\n"), std::string::npos);
    // With a duration of P0D the same trigger turns into a calendar entry. The time of day
    // 00:01:30 comes from the start boundary 2026-12-18T00:01:30, and its date becomes wildcards.
    daily.triggers[0].repetitionDuration = "P0D";
    EXPECT_NE(timerUnitText("SWEEPER", daily).find("OnCalendar=*-*-* 00:01:30\n"), std::string::npos);

    // A one-time trigger keeps its full date, and no interval lines may appear.
    daily.triggers[0] = {TriggerType::Time, "TimeTrigger", "2026-12-17T10:01:30", "", ""};
    const auto once = timerUnitText("INIT_BUILD_MAP_P1", daily);
    EXPECT_NE(once.find("OnCalendar=2026-12-17 10:01:30\n"), std::string::npos) << once;
    EXPECT_EQ(once.find("OnActiveSec"), std::string::npos);

    const auto service = serviceUnitText("SWEEPER", dailyDefinition("/opt/agent/sweeper"), "zephlane");
    EXPECT_NE(service.find("User=zephlane\n"), std::string::npos);
    // The limit PT72H from the definition is written as 72h.
    EXPECT_NE(service.find("RuntimeMaxSec=72h\n"), std::string::npos);
    EXPECT_NE(service.find("LimitCORE=infinity\n"), std::string::npos);
    // The percent sign is doubled and the line break becomes a space, because a unit setting has
    // to stay on one line.
    EXPECT_NE(service.find("Description=Sweeper 100%% \"daily\" second line\n"), std::string::npos) << service;
}

TEST_F(TaskServiceTest, StopSaysWhetherAnInstanceRan)
{
    const auto folder = root_.createFolder("Zephlane");
    auto task = folder.registerTaskDefinition("SWEEPER", dailyDefinition(bed_.program("sweeper")));
    // The testbed reports the service as inactive until the next line, so this stop records the
    // is-active query and no stop command.
    EXPECT_EQ(task.stop(), S_FALSE);
    bed_.setServiceActive(true);
    EXPECT_EQ(task.stop(), S_OK);
    task.setEnabled(false);
    // Fetches the task anew, which proves that the flag was written to the units and not merely
    // changed in the object.
    EXPECT_FALSE(folder.getTask("SWEEPER").enabled());
    folder.deleteTask("SWEEPER");
    EXPECT_EQ(failureOf([&] { folder.getTask("SWEEPER"); }), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A second deletion fails at the existence check, so it adds nothing to the calls compared
    // below.
    EXPECT_EQ(failureOf([&] { folder.deleteTask("SWEEPER"); }), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The two disable calls have different sources: the first follows the reload in setEnabled,
    // the second comes from deleteTask, which reloads afterwards.
    EXPECT_EQ(bed_.systemctlCalls(),
              (std::vector<std::string>{"daemon-reload", "enable --now zephlane-SWEEPER.timer",
                                        "is-active --quiet zephlane-SWEEPER.service",
                                        "is-active --quiet zephlane-SWEEPER.service", "stop zephlane-SWEEPER.service",
                                        "daemon-reload", "disable --now zephlane-SWEEPER.timer",
                                        "disable --now zephlane-SWEEPER.timer", "daemon-reload"}));
    EXPECT_TRUE(std::filesystem::is_empty(bed_.unitDirectory()) ||
                std::filesystem::exists(bed_.unitDirectory() / "Zephlane.taskfolder"));
}

TEST_F(TaskServiceTest, WithoutSystemdOnlyTheUnitsAreWritten)
{
    TaskService offline(bed_.settings("daemon", false));
    const auto folder = offline.getFolder("\\").createFolder("Zephlane");
    auto task = folder.registerTaskDefinition("SWEEPER", dailyDefinition(bed_.program("sweeper")));
    EXPECT_FALSE(offline.timersActive());
    // The answer is S_FALSE without asking systemctl, as the empty call list below confirms.
    EXPECT_EQ(task.stop(), S_FALSE);
    EXPECT_TRUE(std::filesystem::exists(bed_.unitDirectory() / "zephlane-SWEEPER.timer"));
    EXPECT_TRUE(bed_.systemctlCalls().empty());
}

TEST_F(TaskServiceTest, OnlyTheServiceAccountNamesMapAndNeverRoot)
{
    TaskDefinition d;
    service_.setUserId(d, "NetworkService");
    EXPECT_EQ(d.userId, "NetworkService");
    EXPECT_EQ(failureOf([&] { service_.setUserId(d, "Administrator"); }), HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
    // The name S-1-5-20 is accepted, so the failure must come from the account: root has user id
    // 0, and the other is expected not to exist on the machine.
    for (const char* account : {"root", "zl-no-such-account"}) {
        TaskService other(bed_.settings(account));
        EXPECT_EQ(failureOf([&] { other.setUserId(d, "S-1-5-20"); }), HRESULT_FROM_WIN32(ERROR_NONE_MAPPED)) << account;
    }
}

} // namespace
} // namespace zl::platform::tasks
