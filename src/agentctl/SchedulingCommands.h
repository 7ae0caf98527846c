#pragma once
// The resources that switch the agent's scheduled work on and off: "buildmap",
// "buildmods", "footprints" and "sweeper". Their "run" registers the task
// (replacing one of the same name), "stop" removes it.
#include "ResourceOptions.h"
#include "util/TaskScheduler.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::cli {

// Each resource's own options.
boost::program_options::options_description buildmapOptions();
boost::program_options::options_description buildmodsOptions();
boost::program_options::options_description footprintsOptions();
boost::program_options::options_description sweeperOptions();

int cmd_buildmap(ParsedOptions& parsed);
int cmd_buildmods(ParsedOptions& parsed);
int cmd_footprints(ParsedOptions& parsed);
int cmd_sweeper(ParsedOptions& parsed);

int cmd_buildmap_run(const CommandOptions& options);
int cmd_buildmods_run(const CommandOptions& options);
int cmd_buildmods_stop(const CommandOptions& options);
int cmd_footprints_run(const CommandOptions& options);
int cmd_footprints_stop(const CommandOptions& options);
int cmd_sweeper_run(const CommandOptions& options);
int cmd_sweeper_stop(const CommandOptions& options);

// The daily task that starts watcher with the action word, the pipeline and
// `extraArguments`; named "<action>_<pipeline>", waiting for that watcher's lock.
util::ScheduledTask makeWatcherTask(std::string_view action, std::string_view pipeline,
                                    const std::vector<std::string>& extraArguments);

// Each turns a task-service failure into std::runtime_error "Could not schedule
// ...: <system text>" or "Could not stop ...: <system text>"; every other
// exception passes unchanged.
void scheduleInitBuildMap(const std::string& pipeline);
void scheduleBuildMods(const std::string& pipeline);
void stopBuildMods(const std::string& pipeline);
void scheduleFootprints(const std::string& pipeline);
void stopFootprints(const std::string& pipeline);
// `configPath`: the configuration the sweeper is started with ("--config"); none: its default.
void scheduleSweeper(const std::optional<std::filesystem::path>& configPath);
void stopSweeper();

} // namespace zl::abap::cli
