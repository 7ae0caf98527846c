#pragma once
// Test support: agentctl on a temporary machine whose scheduled tasks are units
// in a temporary directory, with a recording systemctl, the system account
// "daemon" as the task account, and an install directory holding stand-in watcher and
// sweeper programs. The configuration has the pipelines P1 and P2.
#include "config/testing/ConfigText.h"
#include "taskscheduler/UnitFiles.h"
#include "taskscheduler/testing/TaskTestbed.h"
#include "AgentCtlRun.h"

#include <fmt/format.h>
#include <pwd.h>

namespace zl::abap::testing {

struct TaskMachineFixture : AgentCtlFixture {
    platform::tasks::testing::TaskTestbed bed;
    std::filesystem::path userData = dir.path() / "data";
    // The unit checker calls "nobody" unsafe for a service.
    std::string taskAccount = "daemon";

    void SetUp() override
    {
        AgentCtlFixture::SetUp();
        // The task account passes through to the files the tests give it.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
        bed.program("watcher");
        bed.program("sweeper");
        writeDefaultConfig(configText());
    }

    std::string configText() const
    {
        return zl::abap::testing::configText({
            {"settings", fmt::format("[settings]\ninstall = '{}'\nuserdata = '{}'\nkey = ''\niv = ''\n",
                                     bed.installDirectory().string(), userData.string())},
            {"rfc", "[[rfc]]\nname = 'QAS_100'\nhostname = 'sapqas'\nsysnr = '00'\nclient = '100'\n"
                    "language = 'EN'\nusername = 'TESTER'\npassword = 'secret'\ncachedusage = false\n"},
            {"pipeline", "[[pipeline]]\nappname = 'App'\nqas = 'QAS_100'\nprd = 'QAS_100'\nlabid = 'lab-1'\n"
                         "name = 'P1'\n[[pipeline]]\nappname = 'App'\nqas = 'QAS_100'\nprd = 'QAS_100'\n"
                         "labid = 'lab-2'\nname = 'P2'\n"},
        });
    }

    // Registrations change groups of the agent's folders and need an account to run tasks as.
    static bool canRegister() { return ::geteuid() == 0 && ::getpwnam("daemon") != nullptr; }

    std::map<std::string, std::string> taskEnvironment() const
    {
        auto environment = AgentCtlFixture::environment();
        environment["ZL_SERVICE_ACCOUNT"] = taskAccount;
        environment["ZL_TASK_UNIT_DIRECTORY"] = bed.unitDirectory().string();
        environment["ZL_SYSTEMCTL"] = bed.systemctl();
        return environment;
    }

    // Output texts are given without the time stamps of the log lines.
    ProgramRun run(const std::vector<std::string>& args) const
    {
        auto run = runProgram(ZL_AGENTCTL_PROGRAM, args, taskEnvironment(), {}, workDir);
        run.out = withoutTimes(run.out);
        run.err = withoutTimes(run.err);
        return run;
    }

    // Each line's leading "[<date> <time>] " removed.
    static std::string withoutTimes(const std::string& text)
    {
        std::string result;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("[20") && line.find("] ") != std::string::npos)
                line.erase(0, line.find("] ") + 2);
            result += line + "\n";
        }
        return result;
    }

    std::vector<std::string> taskNames() const { return platform::tasks::listTaskNames(bed.unitDirectory()); }

    platform::tasks::TaskDefinition task(const std::string& name) const
    {
        auto definition = platform::tasks::readTaskDefinition(bed.unitDirectory(), name);
        if (!definition)
            throw std::runtime_error("no task " + name);
        return *definition;
    }

    std::string serviceUnit(const std::string& name) const
    {
        return readFile(bed.unitDirectory() / platform::tasks::serviceUnitName(name));
    }
    std::string timerUnit(const std::string& name) const
    {
        return readFile(bed.unitDirectory() / platform::tasks::timerUnitName(name));
    }
};

} // namespace zl::abap::testing
