#pragma once
// The watcher instance lock at the lock-file path of the published configuration
// ([settings] "userdata"). Reader/writer guards take the same path through
// getLockFilePath: SingleWriterMultipleReaderGuard guard(name, logger, getLockFilePath).
#include "UserDataPaths.h"
#include "util/WatcherInstanceLock.h"

namespace zl::abap::util {

// Before the configuration is published this gives CannotInitialize, logged as
// "Failed to resolve single-instance lock ...".
std::expected<WatcherInstanceLock, WatcherInstanceLockError>
tryAcquireWatcherInstanceLock(const WatcherInstanceLockKey& key, gsl::not_null<std::shared_ptr<spdlog::logger>> logger);

} // namespace zl::abap::util
