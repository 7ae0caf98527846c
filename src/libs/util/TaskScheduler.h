#pragma once
// The scheduled tasks of the agent: one-time and daily tasks in the folder
// "Zephlane" that start the watcher or the sweeper as the service account.
// Every task-service failure is thrown as _com_error with its HRESULT. Nothing is
// kept between calls: each operation connects afresh.
#include "DirectoryGrant.h"
#include "Sleeper.h"
#include "WatcherInstanceLock.h"
#include "taskscheduler/TaskService.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace zl::abap::util {

using platform::tasks::RegisteredTask;
using platform::tasks::TaskDefinition;
using platform::tasks::TaskFolder;
using platform::tasks::TaskService;

inline constexpr std::string_view kAgentTaskFolder = "Zephlane";
inline constexpr std::string_view kAgentTaskAuthor = "ZL.ABAP.Agent";

// The NETWORK SERVICE names, tried in this order as a task's user and handed to the grant.
const std::vector<std::wstring>& taskAccountNames();

struct ScheduledTask {
    // The program's file name in the install directory; must not be empty.
    std::string executable;
    std::vector<std::string> arguments;
    // The task's name in the agent folder; must not be empty.
    std::string name;
    // Only for watcher tasks: replacing or deleting the task waits for this watcher's lock.
    std::optional<WatcherInstanceLockKey> lockKey;
};

struct DailySchedule {
    // Execution time limit; 0: none.
    std::int32_t hours = 0;
    // Repetition interval, used clamped to 1..60.
    std::int32_t minutes = 0;
    // Repetition duration, used clamped to 0..1.
    std::int32_t days = 0;
};

// What the task layer reads from outside: the service, the clocks, the lock files.
struct TaskEnvironment {
    // The task service; default: settings from the environment for serviceAccountName().
    std::function<TaskService()> connect;
    // The system clock; default: the real one.
    std::function<std::chrono::system_clock::time_point()> now;
    // The zone of local times (a tz database name); empty: the machine's zone.
    std::string timeZone;
    // The steady clock and sleep of the lock wait.
    Sleeper sleeper;
    // The watcher lock files (getLockFilePath in the programs).
    LockFileResolver resolveLockFile;
    // Watcher units may write core dumps (set while crash dumps are configured).
    bool keepCoreDumps = false;
};

TaskService connectTaskService(const TaskEnvironment& environment);
TaskFolder getRootTaskFolder(const TaskService& service);
std::vector<RegisteredTask> getRegisteredTasks(const TaskFolder& folder);
std::string getTaskName(const RegisteredTask& task);
TaskFolder getOrCreateTaskFolder(const TaskFolder& parent, std::string_view name);
std::optional<RegisteredTask> findRegisteredTask(const TaskFolder& folder, std::string_view name);
// A definition holding the agent's fixed settings.
TaskDefinition newTaskDefinition(const TaskService& service);
// The first of taskAccountNames() the service accepts; 0x80070534 moves on to the
// next, any other failure is thrown; when none is accepted, 0x80070534 is thrown.
void setServiceAccountUser(const TaskService& service, TaskDefinition& definition);
RegisteredTask registerTask(const TaskFolder& folder, std::string_view name, const TaskDefinition& definition);

// "YYYY-MM-DDTHH:MM:SS" of a local time.
std::string formatTaskTime(std::chrono::local_seconds time);
// The local time `delay` from now, in whole seconds.
std::chrono::local_seconds localTaskTime(const TaskEnvironment& environment, std::chrono::seconds delay);

// The arguments as one text: a space between them, an argument with a space in double quotes.
std::string joinTaskArguments(const std::vector<std::string>& arguments);

// Disables, stops and deletes a task; with a key, first waits up to 10 s (probing
// every 200 ms) for the watcher's lock. A missing task: nothing done or logged.
void stopAndDeleteTask(const TaskFolder& folder, std::string_view name, const std::optional<WatcherInstanceLockKey>& key,
                       const std::shared_ptr<spdlog::logger>& logger, const TaskEnvironment& environment);
void deleteTask(std::string_view name, const std::shared_ptr<spdlog::logger>& logger,
                const TaskEnvironment& environment);
void deleteWatcherTask(std::string_view action, std::string_view pipeline,
                       const std::shared_ptr<spdlog::logger>& logger, const TaskEnvironment& environment);

// The registrations first grant the agent's directories to the service account;
// a missing (or root) service account throws 0x80070534 before that.

// Registers (or replaces) "INIT_BUILD_MAP_<pipeline>", run once 60 s from now.
void scheduleInitBuildMapTask(std::string_view pipeline, const AgentDirectories& directories,
                              const std::shared_ptr<spdlog::logger>& logger, const TaskEnvironment& environment);
// Registers (or replaces) a daily task whose first start is 120 s from now. Throws
// std::invalid_argument "Executable name cannot be empty" / "Task name cannot be
// empty" before anything else.
void scheduleDailyTask(const ScheduledTask& task, std::string_view description, const DailySchedule& schedule,
                       const AgentDirectories& directories, const std::shared_ptr<spdlog::logger>& logger,
                       const TaskEnvironment& environment);

} // namespace zl::abap::util
