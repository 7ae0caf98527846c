/*
 * Supplies getLockFilePath as the path resolver, so callers of the watcher lock pass just key and
 * logger.
 */
#include "ConfiguredLocks.h"

namespace zl::abap::util {

std::expected<WatcherInstanceLock, WatcherInstanceLockError>
tryAcquireWatcherInstanceLock(const WatcherInstanceLockKey& key, gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
{
    return tryAcquireWatcherInstanceLock(key, std::move(logger), getLockFilePath);
}

} // namespace zl::abap::util
