#pragma once
// The task model the agent registers: a definition with principal, settings,
// triggers and one program to run. Kept as systemd units (UnitFiles.h).
#include <optional>
#include <string>
#include <vector>

namespace zl::platform::tasks {

constexpr int kLogonServiceAccount = 5;
constexpr int kInstancesIgnoreNew = 2;

enum class TriggerType { Time = 1, Daily = 2 };

struct Trigger {
    TriggerType type = TriggerType::Time;
    std::string id;
    // Local time "YYYY-MM-DDTHH:MM:SS".
    std::string startBoundary;
    // "PT<n>M" and "P<n>D"; empty when not set.
    std::string repetitionInterval;
    std::string repetitionDuration;
    bool operator==(const Trigger&) const = default;
};

struct ExecAction {
    std::string path;
    // The program's arguments, one by one, and the text they were given as.
    std::vector<std::string> arguments;
    std::string argumentsText;
    std::string workingDirectory;
    bool operator==(const ExecAction&) const = default;
};

struct TaskSettings {
    bool allowDemandStart = false;
    bool allowHardTerminate = false;
    bool disallowStartIfOnBatteries = true;
    bool enabled = true;
    int priority = 7;
    bool runOnlyIfIdle = false;
    bool startWhenAvailable = false;
    bool stopIfGoingOnBatteries = true;
    bool wakeToRun = false;
    std::optional<int> multipleInstances;
    // "PT<n>H" or "PT0S" (no limit); empty when not set.
    std::string executionTimeLimit;
    bool operator==(const TaskSettings&) const = default;
};

struct TaskDefinition {
    std::string author;
    std::string description;
    int logonType = 0;
    std::string userId;
    TaskSettings settings;
    std::vector<Trigger> triggers;
    std::vector<ExecAction> actions;
    // Lets the program write a core dump when it crashes.
    bool keepCoreDumps = false;
    bool operator==(const TaskDefinition&) const = default;
};

} // namespace zl::platform::tasks
