#pragma once
// setup status: one health report of the installation in three sections
// (Agent, Zephlane, RFC destinations), always all three; 0 only when every
// check passed. The checks are function objects so that each can be replaced.
#include "AgentStatus.h"
#include "ResourceOptions.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zl::abap::config {
struct G_Config;
struct rfc;
} // namespace zl::abap::config

namespace zl::abap::cli {

int cmd_setup_status(const CommandOptions& options);

namespace status_internal {

// What the task service answers: its failure text, and whether the timers run
// (without systemd the tasks are registered but never started).
struct TaskSchedulerCheck {
    std::optional<std::string> error;
    bool timersActive = true;
};

TaskSchedulerCheck checkTaskScheduler();

struct StatusChecks {
    // The detected system's name; empty when it is older than supported.
    std::function<std::string()> windowsVersion;
    std::function<AgentStatus()> agentStatus;
    std::function<TaskSchedulerCheck()> taskScheduler;
    // 0 when the backend accepts the token.
    std::function<int(const config::G_Config&, std::string_view indent)> backend;
    // 0 when every counted section of the destination passed.
    std::function<int(const config::rfc&, const config::G_Config&)> destination;
};

// The checks the command runs.
StatusChecks realStatusChecks();

// Writes the report to `out` ("OK", "Error:", "Warning:" and the success line in
// colour when `colour`); 0 when the three sections passed, else 1.
int reportSetupStatus(const config::G_Config& config, const StatusChecks& checks, std::ostream& out, bool colour);

// The rights missing of a read+execute or a read+write requirement.
std::string missingReadExecute(const DirectoryAccess& access);
std::string missingReadWrite(const DirectoryAccess& access);

// The lowest SDK version the agent runs with.
inline constexpr util::FileVersion kMinimumRfcLibraryVersion{7540, 627, 34, 61337};

} // namespace status_internal
} // namespace zl::abap::cli
