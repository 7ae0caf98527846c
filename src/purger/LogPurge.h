#pragma once
// Deleting old log files and the folders they leave empty.
#include <chrono>
#include <filesystem>
#include <span>

namespace zl::abap {

namespace config {
struct G_Config;
}

// One log folder and the folder it lies below: no folder from there down may be a
// symbolic link.
struct LogFolder {
    std::filesystem::path base;
    std::filesystem::path logs;
};

// The agent's two log folders, in purge order.
struct LogFolders {
    // public/Logs under [settings] "userdata"; holds the purger's own log.
    LogFolder user;
    // public/Logs under the program-data directory.
    LogFolder system;
};

// [settings] "userdata" is absolute: the configuration reader refuses anything else.
LogFolders agentLogFolders(const config::G_Config& config);

// `now` minus `days` whole days of 24 hours; past the range of the system clock it
// stays at the clock's earliest (or latest) time point instead of wrapping round.
std::chrono::system_clock::time_point cutOffBefore(std::chrono::system_clock::time_point now, int days);

// deleteLogFiles(folder.logs, cut-off `days` before now) when it is a directory;
// a missing folder (or a file in its place) is skipped. False when a folder in
// it could not be purged completely. Throws AgentException,
// touching nothing, when the log folder or a folder between `folder.base` and it
// is a symbolic link; std::filesystem::filesystem_error when a status cannot be read.
bool purgeLogDirectory(const LogFolder& folder, int days);

// purgeLogDirectory for each folder in turn, each directory once however it is
// reached: in the default layout the user and the system log folder are one,
// and a second walk would only repeat its warnings. A folder that fails does not
// keep the others from being purged; the first failure is thrown at the end.
bool purgeLogDirectories(std::span<const LogFolder> folders, int days);

// Throws like purgeLogDirectory when a folder from `folder.base` down to the log
// folder is a symbolic link; checked before the purger writes its own log there.
void refuseLinkedLogFolder(const LogFolder& folder);

// Logs through the registered logger "purger".
// Pass 1 deletes every regular file below `dir` last written before `cutOff`, except
// files some process holds open (OpenFiles), which stay without a message; a file
// that cannot be read for its time counts as old.
// Pass 2 removes the folders below `dir` that are empty, deepest first, so that
// emptied parents go as well; `dir` itself stays.
// Links are never followed: a link to an old file is removed itself, a link to a
// folder stays; the walk goes through open folder descriptors, so a folder
// replaced by a link meanwhile is not entered. A folder below `dir` that the
// sweeper may not list or search is skipped with one warning naming it, a folder
// holding old files it may not delete is named once with the reason, and the
// result is false; everything else is purged. Throws
// std::filesystem::filesystem_error when the walk or an entry's status fails for
// another reason than the entry vanishing.
bool deleteLogFiles(const std::filesystem::path& dir, std::chrono::system_clock::time_point cutOff);

} // namespace zl::abap
