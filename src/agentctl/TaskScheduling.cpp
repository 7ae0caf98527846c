// What each scheduling command registers or removes, and its failure messages.
#include "AgentTasks.h"
#include "CliLogger.h"
#include "SchedulingCommands.h"
#include "util/DurationText.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"
#include "win/ComError.h"

#include <chrono>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <stdexcept>

namespace zl::abap::cli {

namespace {

constexpr std::string_view kWatcherProgram = "watcher";
constexpr std::string_view kSweeperProgram = "sweeper";
constexpr auto kWatcherInterval = std::chrono::minutes(5);
constexpr auto kSweeperInterval = std::chrono::minutes(60);
// One constant feeds both the schedules, as a number of days, and the sweeper's log line, so the
// two cannot drift apart.
constexpr auto kRepetitionDuration = std::chrono::days(1);

// A task-service failure as "<failure>: <system text>"; other exceptions pass.
template <typename Operation> void reportingTaskFailures(std::string_view failure, Operation operation)
{
    // Only task-service errors are rewritten, so callers get a standard exception with readable
    // text such as "Could not stop sweeper: Unspecified error" and need not know about COM.
    try {
        operation();
    } catch (const _com_error& e) {
        throw std::runtime_error(fmt::format("{}: {}", failure, util::toUtf8(e.ErrorMessage())));
    }
}

// Turns typed durations into the plain numbers of the schedule: 72 hours with a five-minute
// interval gives {72, 5, 1}, that is hours, minutes and days.
util::DailySchedule dailySchedule(int hours, std::chrono::minutes interval)
{
    return {hours, static_cast<std::int32_t>(interval.count()),
            static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::days>(kRepetitionDuration).count())};
}

// Builds the watcher task for one action and pipeline and registers it. The log line comes after
// the registration, so it is not written when that throws.
void scheduleWatcherDaily(std::string_view action, const std::string& pipeline, int hours,
                          std::string_view failure)
{
    reportingTaskFailures(failure, [&] {
        util::scheduleDailyTask(makeWatcherTask(action, pipeline, {}),
                                fmt::format("{} for pipeline: {}", action, pipeline),
                                dailySchedule(hours, kWatcherInterval), agentDirectories(), cliSpdLogger(),
                                agentTaskEnvironment());
    });
    // Written as hours, minutes and seconds: five minutes appear as 00:05:00.
    cliLogger()->info("Run scheduled daily. interval = {:%T}.", kWatcherInterval);
}

// Finds the task by the same action and pipeline pair that scheduleWatcherDaily registered it
// with, so both callers must use the identical action text.
void stopWatcher(std::string_view action, const std::string& pipeline, std::string_view failure)
{
    reportingTaskFailures(failure, [&] {
        util::deleteWatcherTask(action, pipeline, cliSpdLogger(), agentTaskEnvironment());
    });
}

} // namespace

// Derives arguments, task name and instance lock from one pair: BUILD_MODS and P1 give the
// arguments BUILD_MODS P1 and the name BUILD_MODS_P1.
util::ScheduledTask makeWatcherTask(std::string_view action, std::string_view pipeline,
                                    const std::vector<std::string>& extraArguments)
{
    util::ScheduledTask task{std::string(kWatcherProgram),
                             {std::string(action), std::string(pipeline)},
                             fmt::format("{}_{}", action, pipeline),
                             util::WatcherInstanceLockKey{std::string(action), std::string(pipeline)}};
    // Extra arguments follow the two fixed ones and enter neither the name nor the lock key, so
    // tasks that differ only in them share both.
    task.arguments.insert(task.arguments.end(), extraArguments.begin(), extraArguments.end());
    return task;
}

// Registered through its own utility call instead of scheduleWatcherDaily, so neither the daily
// schedule nor the interval log line applies to it.
void scheduleInitBuildMap(const std::string& pipeline)
{
    reportingTaskFailures("Could not schedule init build map", [&] {
        util::scheduleInitBuildMapTask(pipeline, agentDirectories(), cliSpdLogger(), agentTaskEnvironment());
    });
}

void scheduleBuildMods(const std::string& pipeline)
{
    scheduleWatcherDaily("BUILD_MODS", pipeline, 72, "Could not schedule buildmods");
}

void stopBuildMods(const std::string& pipeline)
{
    stopWatcher("BUILD_MODS", pipeline, "Could not stop buildmods");
    // Reached only when the deletion did not throw.
    cliLogger()->info("Stopped buildmods run");
}

void scheduleFootprints(const std::string& pipeline)
{
    scheduleWatcherDaily("FOOTPRINTS", pipeline, 0, "Could not schedule footprints");
}

void stopFootprints(const std::string& pipeline)
{
    stopWatcher("FOOTPRINTS", pipeline, "Could not stop footprints");
    cliLogger()->info("Stopped footprints run");
}

// One sweeper task serves the whole machine account rather than a pipeline, so its name is fixed
// and it carries no watcher lock key.
void scheduleSweeper(const std::optional<std::filesystem::path>& configPath)
{
    util::ScheduledTask task{std::string(kSweeperProgram), {}, "SWEEPER", std::nullopt};
    // Without a path the sweeper gets no arguments at all, and has to find its configuration by
    // itself.
    if (configPath)
        task.arguments = {"--config", configPath->string()};
    reportingTaskFailures("Could not schedule sweeper", [&] {
        util::scheduleDailyTask(task, "Purging logs with retention period specified in the config file",
                                dailySchedule(72, kSweeperInterval), agentDirectories(), cliSpdLogger(),
                                agentTaskEnvironment());
    });
    cliLogger()->info("Scheduled sweeper run with retention period specified in the config file, interval: {:%T}, "
                      "duration: {}",
                      kSweeperInterval, util::formatDaysAndTime(kRepetitionDuration));
}

void stopSweeper()
{
    // The name must stay the same as the one given in scheduleSweeper, or the registered task is
    // not found.
    reportingTaskFailures("Could not stop sweeper",
                          [&] { util::deleteTask("SWEEPER", cliSpdLogger(), agentTaskEnvironment()); });
    cliLogger()->info("Stopped sweeper run");
}

} // namespace zl::abap::cli
