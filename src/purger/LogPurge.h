#pragma once
// Deleting old log files and the folders they leave empty.
#include <chrono>
#include <filesystem>

namespace zl::abap {

namespace config {
struct G_Config;
}

// The agent's two log folders, in purge order.
struct LogFolders {
    // public/Logs under [settings] "userdata"; holds the purger's own log.
    std::filesystem::path user;
    // public/Logs under the program-data directory.
    std::filesystem::path system;
};

// Throws ConfigException when [settings] "userdata" is empty: the folder would
// resolve against the working directory.
LogFolders agentLogFolders(const config::G_Config& config);

// `now` minus `days` whole days of 24 hours; past the range of the system clock it
// stays at the clock's earliest (or latest) time point instead of wrapping round.
std::chrono::system_clock::time_point cutOffBefore(std::chrono::system_clock::time_point now, int days);

// deleteLogFiles(dir, cut-off `days` before now) when `dir` is a directory; a
// missing `dir` is skipped. Throws std::filesystem::filesystem_error when its
// status cannot be read.
void purgeLogDirectory(const std::filesystem::path& dir, int days);

// Logs through the registered logger "purger".
// Pass 1 deletes every regular file below `dir` last written before `cutOff`, except
// files some process holds open (OpenFiles); a file that cannot be read for its
// time counts as old, one that cannot be deleted stays without a message.
// Pass 2 removes the folders below `dir` that are empty, deepest first, so that
// emptied parents go as well; `dir` itself stays.
// Directory links are not followed. Throws std::filesystem::filesystem_error when
// the walk or an entry's status fails for another reason than the entry vanishing.
void deleteLogFiles(const std::filesystem::path& dir, std::chrono::system_clock::time_point cutOff);

} // namespace zl::abap
