#pragma once
// Test support: watcher instance locks held by a child process, as running
// watchers hold them, until the test releases the child or ends.
#include "util/AgentDirectories.h"
#include "util/WatcherInstanceLock.h"
#include "util/testing/ForkedChild.h"

#include <filesystem>
#include <memory>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <stdexcept>
#include <vector>

namespace zl::abap::testing {

// The locks live under `userData`, as the installation's watchers take them.
// The child ends with 3 when one of them is held elsewhere.
inline std::unique_ptr<ForkedChild> holdWatcherLocksInChild(std::vector<util::WatcherInstanceLockKey> keys,
                                                            std::filesystem::path userData)
{
    auto child = std::make_unique<ForkedChild>(
        [keys = std::move(keys), userData = std::move(userData)](const ForkedChild::Side& side) {
            const auto quiet =
                std::make_shared<spdlog::logger>("holder", std::make_shared<spdlog::sinks::null_sink_mt>());
            const util::LockFileResolver resolve = [&](std::string_view category, std::string_view name) {
                return util::lockFilePathUnder(userData, category, name);
            };
            std::vector<util::WatcherInstanceLock> held;
            for (const auto& key : keys) {
                auto lock = util::tryAcquireWatcherInstanceLock(key, quiet, resolve);
                if (!lock)
                    return 3;
                held.push_back(std::move(*lock));
            }
            side.signalReady();
            side.waitForRelease();
            return 0;
        });
    if (!child->waitReady())
        throw std::runtime_error("the child process could not take the watcher locks");
    return child;
}

} // namespace zl::abap::testing
