#pragma once
// Test support: a temporary unit directory, a recording stand-in for systemctl
// (each call appended as one line to its log; "is-active" answers active only
// while the file "active" exists beside it) and the real unit checker.
#include "taskscheduler/TaskService.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace zl::platform::tasks::testing {

class TaskTestbed {
public:
    TaskTestbed()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zl-tasks-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        std::filesystem::create_directories(unitDirectory());
        std::filesystem::create_directories(installDirectory());
        const auto script = root_ / "systemctl";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "echo \"$*\" >> '" << (root_ / "systemctl.log").string() << "'\n"
                              << "if [ \"$1\" = is-active ]; then [ -e '" << (root_ / "active").string()
                              << "' ] && exit 0; exit 3; fi\nexit 0\n";
        ::chmod(script.c_str(), 0755);
    }
    TaskTestbed(const TaskTestbed&) = delete;
    TaskTestbed& operator=(const TaskTestbed&) = delete;
    ~TaskTestbed()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path root() const { return root_; }
    std::filesystem::path unitDirectory() const { return root_ / "units"; }
    std::filesystem::path installDirectory() const { return root_ / "install dir"; }
    std::string systemctl() const { return (root_ / "systemctl").string(); }

    TaskServiceSettings settings(std::string account, bool timersActive = true) const
    {
        return {unitDirectory(), systemctl(), timersActive, std::move(account)};
    }

    // Places an executable program in the install directory (the checker wants one).
    std::filesystem::path program(const std::string& name) const
    {
        const auto path = installDirectory() / name;
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    void setServiceActive(bool active) const
    {
        if (active)
            std::ofstream(root_ / "active");
        else
            std::filesystem::remove(root_ / "active");
    }

    std::vector<std::string> systemctlCalls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(root_ / "systemctl.log");
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

    // The diagnostics of `systemd-analyze verify` on the units, or nothing when the
    // checker is not installed. Empty text: the units are clean.
    std::optional<std::string> verify(const std::vector<std::string>& units) const
    {
        if (!std::filesystem::exists("/usr/bin/systemd-analyze"))
            return std::nullopt;
        std::string command = "cd '" + unitDirectory().string() + "' && /usr/bin/systemd-analyze verify --man=no";
        for (const auto& unit : units)
            command += " '" + (unitDirectory() / unit).string() + "'";
        command += " 2>&1";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return std::nullopt;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        const int status = ::pclose(pipe);
        // Only what concerns our units: the checker also reports on the host's own units.
        std::string ours;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.find("zephlane-") != std::string::npos)
                ours += line + "\n";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ours += "exit status " + std::to_string(WEXITSTATUS(status)) + "\n" + output;
        return ours;
    }

private:
    std::filesystem::path root_;
};

} // namespace zl::platform::tasks::testing
