#pragma once
// Keeping every watcher of the installation from running while a command
// rewrites what they use: each watcher instance lock of each configured
// pipeline is taken and held, so a watcher that starts meanwhile ends at once,
// as it does whenever its lock is held.
#include "config/ConfigModel.h"
#include "util/WatcherInstanceLock.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace zl::abap::cli {

// The held locks, or, when a watcher holds one (or a lock cannot be set up),
// the sentence that names its action and pipeline and how to stop it; then no
// lock is held.
std::expected<std::vector<util::WatcherInstanceLock>, std::string>
holdWatcherLocks(const config::G_Config& config, const std::shared_ptr<spdlog::logger>& logger);

} // namespace zl::abap::cli
