#pragma once
// A task as a pair of systemd units: "zephlane-<task>.service" runs the program,
// "zephlane-<task>.timer" starts it. The definition's own fields are kept as
// X-Zephlane-* keys of the service unit, so reading the units gives them back.
#include "TaskDefinition.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zl::platform::tasks {

// systemd-escape of a unit name part: "/" becomes "-"; bytes other than ASCII
// letters, digits, ":", "_" and "." (and a leading ".") become "\xHH".
std::string escapeUnitName(std::string_view name);
std::string serviceUnitName(std::string_view task);
std::string timerUnitName(std::string_view task);

// One ExecStart word, double-quoted with systemd's escapes ("\\", "\"", "%%", "$$").
std::string quoteExecWord(std::string_view word);

// The texts of the two units; `account` is the user the service runs as.
std::string serviceUnitText(std::string_view task, const TaskDefinition& definition, std::string_view account);
std::string timerUnitText(std::string_view task, const TaskDefinition& definition);

// Writes both units into `directory` (each through a temporary file and a rename).
void writeTaskUnits(const std::filesystem::path& directory, std::string_view task, const TaskDefinition& definition,
                    std::string_view account);
// The definition read back from the service unit; nothing when it is missing.
std::optional<TaskDefinition> readTaskDefinition(const std::filesystem::path& directory, std::string_view task);
// The task names of the service units in `directory`.
std::vector<std::string> listTaskNames(const std::filesystem::path& directory);
void removeTaskUnits(const std::filesystem::path& directory, std::string_view task);

} // namespace zl::platform::tasks
