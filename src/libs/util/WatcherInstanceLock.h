#pragma once
// The watcher's single-instance lock: one exclusive, non-blocking file lock per
// (action, pipeline). The holder writes its process id beside the lock file
// ("<lock file>.pid") so that a process that finds the lock held can say who holds it.
#include "AgentDirectories.h"
#include "FileLock.h"

#include <expected>
#include <filesystem>
#include <gsl/pointers>
#include <memory>
#include <optional>
#include <string>

namespace spdlog {
class logger;
}

namespace zl::abap::util {

struct WatcherInstanceLockKey {
    // An action word ("INIT_BUILD_MAP", "BUILD_MODS", "FOOTPRINTS") or "BUILD_MODE_EXCLUSIVE_ACTION".
    std::string action;
    std::string pipeline;
};

enum class WatcherInstanceLockError {
    HeldElsewhere = 0,
    CannotInitialize = 1,
};

// Held until destroyed (or the process ends); the ".pid" file is left in place.
class WatcherInstanceLock {
public:
    WatcherInstanceLock(std::filesystem::path lockFile, FileLock lock)
        : lockFile_(std::move(lockFile)), lock_(std::move(lock))
    {
    }

    const std::filesystem::path& lockFile() const noexcept { return lockFile_; }

private:
    std::filesystem::path lockFile_;
    FileLock lock_;
};

// "ZL.ABAP.Watcher_<action>_<pipeline>"
std::string makeInstanceLockName(const WatcherInstanceLockKey& key);

// The lock file's path with ".pid" appended to its file name.
std::filesystem::path pidDiagnosticsPath(const std::filesystem::path& lockFile);

// Never blocks and never throws for lock problems: HeldElsewhere when another holder
// has the lock, CannotInitialize when the lock file cannot be resolved, opened or
// locked; both are logged at error level. The lock file is resolveLockFile("watcher", name).
std::expected<WatcherInstanceLock, WatcherInstanceLockError>
tryAcquireWatcherInstanceLock(const WatcherInstanceLockKey& key, gsl::not_null<std::shared_ptr<spdlog::logger>> logger,
                              const LockFileResolver& resolveLockFile);

// The first line of the ".pid" file when it is all decimal digits. A missing file
// gives nothing silently, any other problem gives nothing and one debug line. Never throws.
std::optional<std::string> tryReadHolderPidFromDiagnostics(const std::filesystem::path& lockFile,
                                                           const std::string& lockName,
                                                           const std::shared_ptr<spdlog::logger>& logger) noexcept;

// The key of the lock the watcher of (action, pipeline) holds: both build actions
// ("INIT_BUILD_MAP", "BUILD_MODS") hold "BUILD_MODE_EXCLUSIVE_ACTION"; others their own.
WatcherInstanceLockKey watcherLockFor(const WatcherInstanceLockKey& key);

// Whether a watcher holds the lock of `key`: tries the lock once and releases it at
// once. Never throws: a lock that cannot be probed is logged at error level and
// counts as held.
bool isWatcherInstanceLockHeld(const WatcherInstanceLockKey& key, const std::shared_ptr<spdlog::logger>& logger,
                               const LockFileResolver& resolveLockFile) noexcept;

// Writes this process's id and a line feed to the ".pid" file; failures are warnings only.
void writeCurrentProcessId(const std::filesystem::path& pidFile, const std::shared_ptr<spdlog::logger>& logger) noexcept;

} // namespace zl::abap::util
