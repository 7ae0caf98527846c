// setup upgrade and uninstall, run as the built program on a temporary machine.
#include "testing/TaskMachine.h"
#include "util/TaskScheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml.hpp>

namespace zl::abap::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct SetupTasks : testing::TaskMachineFixture {
    // Registered straight through the task service: switching tasks needs neither root nor a grant.
    void registerTask(const std::string& name) const
    {
        // A fresh service over the same settings the tested program works on, so tasks registered
        // here are seen by the commands run later.
        platform::tasks::TaskService service(bed.settings(taskAccount));
        const auto folder = util::getOrCreateTaskFolder(util::getRootTaskFolder(service), "Zephlane");
        auto definition = util::newTaskDefinition(service);
        definition.userId = "NetworkService";
        // The durations are ISO 8601: PT5M repeats each five minutes, P1D for one day. The start
        // time is fixed, so the generated unit texts do not depend on when the test runs.
        definition.triggers.push_back({platform::tasks::TriggerType::Daily, "DailyTrigger", "2026-12-18T00:01:30",
                                       "PT5M", "P1D"});
        // The second argument is the whole task name, such as BUILD_MODS_P1; the watcher is never
        // started by these tests, so only the registration matters.
        definition.actions.push_back({(bed.installDirectory() / "watcher").string(), {"BUILD_MODS", name}, "", ""});
        util::registerTask(folder, name, definition);
    }

    // Maps each unit file name to its full content. The map sorts by name, so two snapshots
    // compare equal whatever order the directory iterator yields, and an added, removed or changed
    // unit makes them differ.
    std::map<std::string, std::string> unitTexts() const
    {
        std::map<std::string, std::string> texts;
        for (const auto& entry : fs::directory_iterator(bed.unitDirectory()))
            texts[entry.path().filename().string()] = readFile(entry.path());
        return texts;
    }

    // The registry key is stored as a directory path below the program data, so plain file-system
    // checks tell whether the key exists.
    fs::path crashDumpKey() const
    {
        return programData / "Corvanta/Zephlane/registry/SOFTWARE/Microsoft/Windows/Windows Error "
                             "Reporting/LocalDumps/watcher.exe";
    }
};

// Runs both commands on a machine where no task was registered: each must exit 0 and log the
// missing folder as information, with standard error empty and no systemctl call made.
TEST_F(SetupTasks, WithoutATaskFolderThereIsNothingToSwitch)
{
    const auto upgrade = run({"setup", "upgrade"});
    EXPECT_EQ(upgrade.exitCode, 0) << upgrade.err;
    EXPECT_THAT(upgrade.out, HasSubstr("[info] Enable scheduled tasks\n[info] Zephlane task folder not found; no "
                                       "scheduled tasks to enable\n"));
    const auto uninstall = run({"setup", "uninstall"});
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.err;
    EXPECT_THAT(uninstall.out, HasSubstr("[info] Disable scheduled tasks\n[info] Zephlane task folder not found; no "
                                         "scheduled tasks to disable\n"));
    EXPECT_EQ(upgrade.err + uninstall.err, "");
    EXPECT_THAT(bed.systemctlCalls(), IsEmpty());
}

// Takes two tasks through disable and enable. Uninstall must keep the tasks registered and only
// switch them off, since upgrade has to find them again in the same folder.
TEST_F(SetupTasks, UninstallDisablesEveryTaskAndUpgradeEnablesThemAgain)
{
    registerTask("BUILD_MODS_P1");
    registerTask("FOOTPRINTS_P2");
    const auto registered = unitTexts();
    const std::string config = readFile(defaultConfig());
    // Registering the tasks may already have called systemctl, so the count is taken here and that
    // many leading calls are cut off before the calls of uninstall are compared.
    const auto callsBefore = bed.systemctlCalls().size();

    const auto uninstall = run({"setup", "uninstall"});
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.err;
    EXPECT_THAT(uninstall.out, HasSubstr("[info] Disabled task: BUILD_MODS_P1\n[info] Disabled task: FOOTPRINTS_P2\n"
                                         "[info] Disabled scheduled tasks\n"));
    EXPECT_THAT(taskNames(), ElementsAre("BUILD_MODS_P1", "FOOTPRINTS_P2"));
    for (const auto& name : taskNames())
        EXPECT_FALSE(task(name).settings.enabled) << name;
    auto calls = bed.systemctlCalls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(callsBefore));
    // Each task is switched by its own pair of calls, a reload followed by the timer change, so
    // two tasks give exactly four calls, in the order of the task names.
    EXPECT_THAT(calls, ElementsAre("daemon-reload", "disable --now zephlane-BUILD_MODS_P1.timer", "daemon-reload",
                                   "disable --now zephlane-FOOTPRINTS_P2.timer"));
    // Without --delete the configuration and the registry stay as they are.
    EXPECT_EQ(readFile(defaultConfig()), config);
    // This test never runs install, so the registry directory would appear only if a plain
    // uninstall created it.
    EXPECT_FALSE(fs::exists(programData / "Corvanta/Zephlane/registry"));

    const auto upgrade = run({"setup", "upgrade"});
    ASSERT_EQ(upgrade.exitCode, 0) << upgrade.err;
    EXPECT_THAT(upgrade.out, HasSubstr("[info] Enabled task: BUILD_MODS_P1\n[info] Enabled task: FOOTPRINTS_P2\n"
                                       "[info] Enabled scheduled tasks\n"));
    // Tasks are enabled in the same name order, so the last call belongs to FOOTPRINTS_P2.
    EXPECT_EQ(bed.systemctlCalls().back(), "enable --now zephlane-FOOTPRINTS_P2.timer");
    // Back to the units as registered, byte for byte.
    EXPECT_EQ(unitTexts(), registered);
}

// Replaces systemctl with a script that exits 1, after the task was registered with the working
// one. The folder is then found and the failure comes from switching the task, which reaches the
// outer handler of the command.
TEST_F(SetupTasks, ATaskServiceFailureIsExitOne)
{
    registerTask("BUILD_MODS_P1");
    const fs::path failing = dir.path() / "failing-systemctl";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement;
    // the script is complete before it is made executable and run.
    std::ofstream(failing) << "#!/bin/sh\nexit 1\n";
    fs::permissions(failing, fs::perms::owner_all);
    // A copy of the environment is changed and handed to this one run, so the fixture's own
    // settings stay as they were.
    auto environment = taskEnvironment();
    environment["ZL_SYSTEMCTL"] = failing.string();
    const auto run = testing::runProgram(ZL_AGENTCTL_PROGRAM, {"setup", "upgrade"}, environment, {}, workDir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("[error] Could not enable scheduled tasks: Unspecified error\n"));
    // The opening line reads "Enable scheduled tasks" and does not contain this text, so the check
    // matches only the closing line that a failed run must not reach.
    EXPECT_THAT(run.out, Not(HasSubstr("Enabled scheduled tasks")));
}

// Runs uninstall with --delete two times over. The first round removes an existing key and
// crash-dump entry; the second finds both gone and must still exit 0 with the same log lines.
TEST_F(SetupTasks, UninstallDeleteRemovesTheKeyAndTheCrashDumpsTwiceWithoutError)
{
    // install makes the key, the IV and the crash-dump key; it runs as the fixture's own account.
    const auto install = agentctl({"setup", "install"});
    ASSERT_EQ(install.exitCode, 0) << install.err;
    ASSERT_TRUE(fs::exists(crashDumpKey()));
    registerTask("BUILD_MODS_P1");

    for (int round = 1; round <= 2; ++round) {
        // The local variable is named run as well and hides the fixture's method from here on,
        // hence the explicit this.
        const auto run = this->run({"setup", "uninstall", "--delete"});
        ASSERT_EQ(run.exitCode, 0) << round << run.err;
        EXPECT_THAT(run.out, HasSubstr("[info] Disabled scheduled tasks\n[info] Uninstall symmetric key\n"));
        EXPECT_THAT(run.out, HasSubstr("[info] Uninstalled symmetric key\n[info] Uninstall Windows Error Reporting\n"
                                       "[info] Uninstalled Windows Error Reporting\n"));
        const std::string warning = "[warning] The stored secrets and the local databases encrypted with the key "
                                    "being removed can no longer be decrypted; run 'agentctl security decrypt' "
                                    "before uninstalling to keep them usable\n";
        // The warning depends on a key being present in the configuration, so the second round,
        // which reads back the cleared one, must print nothing to standard error.
        if (round == 1)
            EXPECT_THAT(run.err, HasSubstr(warning));
        else
            EXPECT_EQ(run.err, "");
        const auto document = toml::parse(defaultConfig());
        EXPECT_EQ(toml::find<std::string>(document, "settings", "key"), "");
        EXPECT_EQ(toml::find<std::string>(document, "settings", "iv"), "");
        EXPECT_FALSE(fs::exists(crashDumpKey()));
        EXPECT_FALSE(task("BUILD_MODS_P1").settings.enabled);
    }
}

// Removes the configuration file so that the key step fails. Expects exit code 1 and an error
// line, yet the task is already disabled, which pins the order: tasks first, configuration second.
TEST_F(SetupTasks, UninstallDeleteWithoutAConfigurationDisablesTheTasksFirst)
{
    registerTask("BUILD_MODS_P1");
    fs::remove(defaultConfig());
    const auto run = this->run({"setup", "uninstall", "--delete"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("[info] Disabled scheduled tasks\n[info] Uninstall symmetric key\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Uninstalled symmetric key")));
    EXPECT_THAT(run.err, HasSubstr("[error] "));
    EXPECT_FALSE(task("BUILD_MODS_P1").settings.enabled);
}

} // namespace
} // namespace zl::abap::cli
