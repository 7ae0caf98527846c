/*
 * Creates, replaces and removes the agent's scheduled tasks, all kept in one task folder.
 * Scheduling runs in a fixed order: grant the service account access, connect, open the folder,
 * stop and delete the task of the same name, then build and register the new definition. Deletion
 * uses the same stopAndDeleteTask, which can wait for a running watcher to release its lock.
 * Failures of the task service travel as _com_error, and only the codes that mean "exists
 * already", "not found" or "unknown account" are handled here. TaskEnvironment can replace the
 * connection, the clock, the time zone and the sleeper.
 */
#include "TaskScheduler.h"

#include "ServiceAccount.h"
#include "TextConversion.h"
#include "win/ComError.h"

#include <algorithm>
#include <date/tz.h>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <stdexcept>

namespace zl::abap::util {
namespace {

namespace tasks = platform::tasks;

// One probe each 200 ms within 10000 ms makes at most 50 probes.
constexpr auto kLockProbeInterval = std::chrono::milliseconds(200);
constexpr auto kLockWait = std::chrono::milliseconds(10000);
// Start times lie this far ahead of the moment the definition is built, which leaves time to
// register the task before it is due.
constexpr auto kOneTimeDelay = std::chrono::seconds(60);
constexpr auto kDailyDelay = std::chrono::seconds(120);

// Opens its own connection, for callers that need only the folder. The schedule functions connect
// themselves because they also need the service to build the definition.
TaskFolder agentFolder(const TaskEnvironment& environment)
{
    return getOrCreateTaskFolder(getRootTaskFolder(connectTaskService(environment)), kAgentTaskFolder);
}

// Both schedule functions call this before they touch an existing task, so if it throws, the old
// task stays registered.
void grantForTasks(const AgentDirectories& directories, const std::shared_ptr<spdlog::logger>& logger)
{
    // No task could run without the account: refuse as its user lookup would,
    // before the grant changes any directory.
    if (!lookupServiceAccount())
        throw _com_error(HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
    grantAgentDirectoriesAccess(directories, taskAccountNames(), logger);
}

TaskDefinition serviceAccountDefinition(const TaskService& service)
{
    TaskDefinition definition = newTaskDefinition(service);
    definition.logonType = tasks::kLogonServiceAccount;
    setServiceAccountUser(service, definition);
    return definition;
}

// The working directory is that of the executable, not always `install`: "bin/tool" runs in
// install/bin. The arguments are passed both as a list and as one text, and the caller must keep
// the two in step.
tasks::ExecAction execAction(const std::filesystem::path& install, const std::string& executable,
                             std::vector<std::string> arguments, std::string argumentsText)
{
    const auto path = install / executable;
    return {path.string(), std::move(arguments), std::move(argumentsText), path.parent_path().string()};
}

// An inactive timer is no failure: the task stays registered and only a warning is logged.
void registerAndReport(const TaskFolder& folder, const TaskService& service, const std::string& name,
                       const TaskDefinition& definition, const std::shared_ptr<spdlog::logger>& logger)
{
    registerTask(folder, name, definition);
    if (!service.timersActive())
        logger->warn("systemd is not running: the units of task '{}' are written but its timer is not active", name);
}

} // namespace

// Spellings of one account, in the order setServiceAccountUser tries them; the directory grant
// uses the same list. The static is built once, so the reference stays valid.
const std::vector<std::wstring>& taskAccountNames()
{
    static const std::vector<std::wstring> names = {L"NT AUTHORITY\\NetworkService", L"NetworkService", L"S-1-5-20",
                                                    L"NT AUTHORITY\\NETWORK SERVICE"};
    return names;
}

TaskService connectTaskService(const TaskEnvironment& environment)
{
    // A connection handed in wins, and the process environment is then not read.
    if (environment.connect)
        return environment.connect();
    return TaskService(tasks::taskServiceSettingsFromEnvironment(serviceAccountName()));
}

TaskFolder getRootTaskFolder(const TaskService& service) { return service.getFolder("\\"); }

std::vector<RegisteredTask> getRegisteredTasks(const TaskFolder& folder) { return folder.getTasks(); }

std::string getTaskName(const RegisteredTask& task) { return task.name(); }

// Creates first and looks up second, so a folder that another process makes in the meantime is no
// error. A check before creating would leave that gap. Any other failure is passed on.
TaskFolder getOrCreateTaskFolder(const TaskFolder& parent, std::string_view name)
{
    try {
        return parent.createFolder(name);
    } catch (const _com_error& e) {
        if (e.Error() != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
            throw;
    }
    return parent.getFolder(name);
}

// Only "not found" becomes an empty result. Other errors are rethrown, so that a failing service
// is not taken for a missing task.
std::optional<RegisteredTask> findRegisteredTask(const TaskFolder& folder, std::string_view name)
{
    try {
        return folder.getTask(name);
    } catch (const _com_error& e) {
        if (e.Error() != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            throw;
    }
    return std::nullopt;
}

// Sets what one-time and daily tasks share. The instance policy and the execution time limit are
// left to the schedule functions that need them.
TaskDefinition newTaskDefinition(const TaskService& service)
{
    TaskDefinition definition = service.newTask();
    auto& s = definition.settings;
    s.allowDemandStart = true;
    s.allowHardTerminate = true;
    s.disallowStartIfOnBatteries = false;
    s.enabled = true;
    s.priority = 5;
    s.runOnlyIfIdle = false;
    s.startWhenAvailable = true;
    s.stopIfGoingOnBatteries = false;
    s.wakeToRun = true;
    return definition;
}

// Takes the first name the service can resolve: if the second one works, the last two are not
// tried. Only an unmapped name moves on to the next; when none resolves, that same error is
// thrown.
void setServiceAccountUser(const TaskService& service, TaskDefinition& definition)
{
    for (const auto& name : taskAccountNames()) {
        try {
            service.setUserId(definition, toUtf8(name));
            return;
        } catch (const _com_error& e) {
            if (e.Error() != HRESULT_FROM_WIN32(ERROR_NONE_MAPPED))
                throw;
        }
    }
    throw _com_error(HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
}

RegisteredTask registerTask(const TaskFolder& folder, std::string_view name, const TaskDefinition& definition)
{
    return folder.registerTaskDefinition(name, definition);
}

// The text carries no zone or offset, so it must be read as local time. The value is rebuilt as
// the date library's own type for its format function.
std::string formatTaskTime(std::chrono::local_seconds time)
{
    return date::format("%Y-%m-%dT%H:%M:%S", date::local_seconds(time.time_since_epoch()));
}

// Cuts to whole seconds, converts to the zone, then adds the delay to the local reading. With a
// zone two hours ahead of UTC and a delay of 60 s, 10:00:00.9 UTC gives 12:01:00. An empty zone
// name means the system's zone; an unknown one throws.
std::chrono::local_seconds localTaskTime(const TaskEnvironment& environment, std::chrono::seconds delay)
{
    const auto now = environment.now ? environment.now() : std::chrono::system_clock::now();
    const date::time_zone* zone =
        environment.timeZone.empty() ? date::current_zone() : date::locate_zone(environment.timeZone);
    const auto local = zone->to_local(std::chrono::floor<std::chrono::seconds>(now));
    return std::chrono::local_seconds(local.time_since_epoch()) + delay;
}

// Quotes only arguments that contain a space: {"a", "b c"} becomes a "b c".
std::string joinTaskArguments(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& argument : arguments) {
        if (!text.empty())
            text += ' ';
        text += argument.find(' ') == std::string::npos ? argument : "\"" + argument + "\"";
    }
    return text;
}

// A task that does not exist is not an error, so this can run before every registration. With a
// `key` it waits for the watcher's lock before deleting; without one it deletes right after the
// stop.
void stopAndDeleteTask(const TaskFolder& folder, std::string_view name, const std::optional<WatcherInstanceLockKey>& key,
                       const std::shared_ptr<spdlog::logger>& logger, const TaskEnvironment& environment)
{
    auto task = findRegisteredTask(folder, name);
    if (!task)
        return;
    // Disabled before it is stopped, so that its trigger cannot start a new instance between the
    // stop and the deletion.
    task->setEnabled(false);
    if (task->stop() == S_FALSE)
        logger->warn("Task Scheduler reported no instances of '{}' could be stopped (S_FALSE); deleting the task anyway",
                     name);
    if (key) {
        const Sleeper& sleeper = environment.sleeper;
        // The deadline comes from the sleeper's clock, as do the checks against it, so a replaced
        // clock governs the whole wait.
        const auto deadline = sleeper.now() + kLockWait;
        for (;;) {
            // Checked before the lock is probed, so the wait ends even if the lock is never
            // released. With instant probes the last one falls at 9800 ms, and the warning follows
            // at 10000 ms.
            if (sleeper.now() >= deadline) {
                logger->warn("Timed out waiting {} ms for watcher task '{}' to release its single-instance lock; a "
                             "watcher instance may still be running while deleting the task",
                             kLockWait.count(), name);
                break;
            }
            if (!isWatcherInstanceLockHeld(*key, logger, environment.resolveLockFile))
                break;
            sleeper.sleep(kLockProbeInterval);
        }
    }
    // Reached after a release and after a timeout alike: a lock still held delays the deletion but
    // does not prevent it.
    folder.deleteTask(name);
}

// Passes no lock key, so it does not wait for a running instance to finish.
void deleteTask(std::string_view name, const std::shared_ptr<spdlog::logger>& logger,
                const TaskEnvironment& environment)
{
    stopAndDeleteTask(agentFolder(environment), name, std::nullopt, logger, environment);
}

void deleteWatcherTask(std::string_view action, std::string_view pipeline,
                       const std::shared_ptr<spdlog::logger>& logger, const TaskEnvironment& environment)
{
    // Must match the name used when the task was scheduled: INIT_BUILD_MAP for pipeline "main" is
    // "INIT_BUILD_MAP_main". With another name nothing is found and the call ends quietly.
    const std::string name = fmt::format("{}_{}", action, pipeline);
    const auto folder = agentFolder(environment);
    const auto key = watcherLockFor({std::string(action), std::string(pipeline)});
    stopAndDeleteTask(folder, name, key, logger, environment);
}

void scheduleInitBuildMapTask(std::string_view pipeline, const AgentDirectories& directories,
                              const std::shared_ptr<spdlog::logger>& logger, const TaskEnvironment& environment)
{
    grantForTasks(directories, logger);
    const std::string name = fmt::format("{}_{}", "INIT_BUILD_MAP", pipeline);
    const TaskService service = connectTaskService(environment);
    const TaskFolder folder = getOrCreateTaskFolder(getRootTaskFolder(service), kAgentTaskFolder);
    // The lock waited for is not named after the action but after this shared key, one for each
    // pipeline.
    stopAndDeleteTask(folder, name, WatcherInstanceLockKey{"BUILD_MODE_EXCLUSIVE_ACTION", std::string(pipeline)},
                      logger, environment);

    TaskDefinition definition = serviceAccountDefinition(service);
    definition.description = fmt::format("{} for pipeline: {}", "INIT_BUILD_MAP", pipeline);
    definition.settings.multipleInstances = tasks::kInstancesIgnoreNew;
    // The two empty strings are the periods that scheduleDailyTask fills in; this trigger has
    // none.
    definition.triggers.push_back({tasks::TriggerType::Time, "TimeTrigger",
                                   formatTaskTime(localTaskTime(environment, kOneTimeDelay)), "", ""});
    definition.actions.push_back(execAction(directories.install, "watcher", {"INIT_BUILD_MAP", std::string(pipeline)},
                                            fmt::format("{} {}", "INIT_BUILD_MAP", pipeline)));
    definition.keepCoreDumps = environment.keepCoreDumps;
    registerAndReport(folder, service, name, definition, logger);
}

// Both names are checked first, so a bad call changes no directory and deletes no task.
void scheduleDailyTask(const ScheduledTask& task, std::string_view description, const DailySchedule& schedule,
                       const AgentDirectories& directories, const std::shared_ptr<spdlog::logger>& logger,
                       const TaskEnvironment& environment)
{
    if (task.executable.empty())
        throw std::invalid_argument("Executable name cannot be empty");
    if (task.name.empty())
        throw std::invalid_argument("Task name cannot be empty");
    grantForTasks(directories, logger);
    const TaskService service = connectTaskService(environment);
    const TaskFolder folder = getOrCreateTaskFolder(getRootTaskFolder(service), kAgentTaskFolder);
    // Stays empty for a task without a lock, and stopAndDeleteTask then skips the wait.
    std::optional<WatcherInstanceLockKey> key;
    if (task.lockKey)
        key = watcherLockFor(*task.lockKey);
    stopAndDeleteTask(folder, task.name, key, logger, environment);

    TaskDefinition definition = serviceAccountDefinition(service);
    definition.author = std::string(kAgentTaskAuthor);
    definition.description = std::string(description);
    // Periods are ISO 8601 durations, forced into range and not refused: 0 minutes becomes PT1M,
    // 90 becomes PT60M, and 5 days become P1D.
    definition.triggers.push_back({tasks::TriggerType::Daily, "DailyTrigger",
                                   formatTaskTime(localTaskTime(environment, kDailyDelay)),
                                   fmt::format("PT{}M", std::clamp(schedule.minutes, 1, 60)),
                                   fmt::format("P{}D", std::clamp(schedule.days, 0, 1))});
    // Zero hours is written as PT0S, which Task Scheduler takes as no time limit; 8 gives PT8H.
    definition.settings.executionTimeLimit = schedule.hours != 0 ? fmt::format("PT{}H", schedule.hours) : "PT0S";
    definition.actions.push_back(
        execAction(directories.install, task.executable, task.arguments, joinTaskArguments(task.arguments)));
    // Needs both the environment's wish and a lock key, so a task without a lock does not keep
    // core dumps.
    definition.keepCoreDumps = environment.keepCoreDumps && task.lockKey.has_value();
    registerAndReport(folder, service, task.name, definition, logger);
}

} // namespace zl::abap::util
