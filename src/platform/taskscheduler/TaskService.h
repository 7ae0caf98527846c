#pragma once
// The task service over systemd: the root folder "\" with one level of task
// folders (a marker file in the unit directory per folder), tasks kept as unit
// pairs (UnitFiles.h), and the state operations through systemctl. Failures are
// thrown as _com_error with the HRESULT a task service gives: 0x80070002 (no such
// task or folder), 0x800700B7 (folder exists), 0x80070534 (account not mapped).
#include "TaskDefinition.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zl::platform::tasks {

struct TaskServiceSettings {
    // ZL_TASK_UNIT_DIRECTORY, else /etc/systemd/system.
    std::filesystem::path unitDirectory = "/etc/systemd/system";
    // ZL_SYSTEMCTL, else /usr/bin/systemctl.
    std::string systemctl = "/usr/bin/systemctl";
    // Whether systemctl is run: ZL_SYSTEMCTL is set, or systemd is running
    // (/run/systemd/system exists). Without it the units are only written.
    bool timersActive = false;
    // The account the tasks run as; NETWORK SERVICE maps to it.
    std::string account;
};

TaskServiceSettings taskServiceSettingsFromEnvironment(std::string account);

class TaskService;

class RegisteredTask {
public:
    RegisteredTask(std::shared_ptr<const TaskServiceSettings> settings, std::string name, TaskDefinition definition);
    const std::string& name() const noexcept { return name_; }
    const TaskDefinition& definition() const noexcept { return definition_; }
    bool enabled() const noexcept { return definition_.settings.enabled; }
    // Rewrites the units and enables or disables the timer.
    void setEnabled(bool enabled);
    // Stops the running instance: S_OK, or S_FALSE when none was running.
    long stop();

private:
    std::shared_ptr<const TaskServiceSettings> settings_;
    std::string name_;
    TaskDefinition definition_;
};

class TaskFolder {
public:
    TaskFolder(std::shared_ptr<const TaskServiceSettings> settings, std::string path);
    // "\" or "\<name>".
    const std::string& path() const noexcept { return path_; }

    TaskFolder createFolder(std::string_view name) const;
    TaskFolder getFolder(std::string_view name) const;
    RegisteredTask getTask(std::string_view name) const;
    std::vector<RegisteredTask> getTasks() const;
    RegisteredTask registerTaskDefinition(std::string_view name, const TaskDefinition& definition) const;
    void deleteTask(std::string_view name) const;

private:
    std::filesystem::path markerOf(std::string_view name) const;
    bool isRoot() const noexcept { return path_ == "\\"; }
    void requireTaskFolder() const;

    std::shared_ptr<const TaskServiceSettings> settings_;
    std::string path_;
};

class TaskService {
public:
    explicit TaskService(TaskServiceSettings settings);
    bool timersActive() const noexcept { return settings_->timersActive; }
    TaskFolder getFolder(std::string_view path) const;
    TaskDefinition newTask() const { return {}; }
    // Sets the principal's user: the NETWORK SERVICE names map to the service
    // account; a missing account, root or any other name gives 0x80070534.
    void setUserId(TaskDefinition& definition, std::string_view name) const;

private:
    std::shared_ptr<const TaskServiceSettings> settings_;
};

} // namespace zl::platform::tasks
