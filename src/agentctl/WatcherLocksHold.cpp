/*
 * Takes four locks for each configured pipeline, one after another, and returns them together, or
 * stops at the first that cannot be taken and returns a sentence for the user. The vector owns the
 * locks gathered so far, so an early return gives them up, while on success they pass to the
 * caller, who must keep the vector for as long as the watchers have to stay out.
 */
#include "WatcherLocksHold.h"

#include "util/AgentDirectories.h"

#include <array>
#include <fmt/format.h>
#include <string_view>

namespace zl::abap::cli {

namespace {

constexpr std::string_view kBuildLock = "BUILD_MODE_EXCLUSIVE_ACTION";

// Each action's own lock before the build lock, so a running build action is
// named by its own word.
constexpr std::array<std::string_view, 4> kLockWords{"INIT_BUILD_MAP", "BUILD_MODS", "FOOTPRINTS", kBuildLock};

std::string howToStop(std::string_view word, const std::string& pipeline)
{
    if (word == "FOOTPRINTS")
        return fmt::format("stop it with 'agentctl footprints stop --pipeline {}'", pipeline);
    if (word == "BUILD_MODS")
        return fmt::format("stop it with 'agentctl buildmods stop --pipeline {}'", pipeline);
    // Reached for INIT_BUILD_MAP and for the shared build lock, where no stop command is offered.
    return "wait until it has finished";
}

std::string describeAction(std::string_view word)
{
    // The build lock does not tell which of the two actions holds it, so both are named.
    return word == kBuildLock ? std::string("INIT_BUILD_MAP or BUILD_MODS") : fmt::format("'{}'", word);
}

} // namespace

std::expected<std::vector<util::WatcherInstanceLock>, std::string>
holdWatcherLocks(const config::G_Config& config, const std::shared_ptr<spdlog::logger>& logger)
{
    const util::LockFileResolver resolve = [&](std::string_view category, std::string_view name) {
        return util::lockFilePathUnder(config.settings.userdata, category, name);
    };
    std::vector<util::WatcherInstanceLock> held;
    // Without configured pipelines the loop does nothing and the empty vector counts as success.
    for (const auto& pipeline : config.pipeline) {
        for (const std::string_view word : kLockWords) {
            auto lock = util::tryAcquireWatcherInstanceLock({std::string(word), pipeline.name}, logger, resolve);
            if (lock) {
                held.push_back(std::move(*lock));
                continue;
            }
            // Only HeldElsewhere means a running action; other errors get no advice on stopping
            // one.
            if (lock.error() != util::WatcherInstanceLockError::HeldElsewhere)
                return std::unexpected(fmt::format("The watcher lock {} of pipeline '{}' cannot be taken (see above); "
                                                   "nothing was changed.",
                                                   describeAction(word), pipeline.name));
            return std::unexpected(fmt::format("The watcher action {} of pipeline '{}' is running: {}, then run "
                                               "security decrypt again. Nothing was changed.",
                                               describeAction(word), pipeline.name, howToStop(word, pipeline.name)));
        }
    }
    return held;
}

} // namespace zl::abap::cli
