#pragma once
// The "BUILD_MODS" action: the transports imported since the last completed
// build (or since a chosen time, or one chosen transport), each reported in a
// build session of its own with the code units it changed and deleted.
#include "BuildModsSettings.h"

#include <chrono>
#include <functional>
#include <gsl/pointers>
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}
namespace zl::abap::config {
struct G_Config;
struct pipeline;
} // namespace zl::abap::config
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// The pause between transports; the steady clock's sleep unless tests hand in theirs.
using TransportPause = std::function<void(std::chrono::seconds)>;

// The action for the pipeline named `pipeline` of `config`: 0 done (also when
// nothing was imported), 1 when the pipeline or one of its destinations is not
// configured (production first), -1 after a failure it logged. The main logger
// reports only a missing pipeline.
int cmd_buildmod(std::string_view pipeline, const config::G_Config& config, const TransportSelection& selection,
                 gsl::not_null<spdlog::logger*> mainLogger, const TransportPause& pause = {});

// The run; every failure is an exception. Transports are processed in the order
// SAP returned them and the first failure ends the run: the ones before stay
// reported, the failing one's session is closed once as failed, the later ones
// wait for the next run. The function-module baseline moves on only when every
// transport was reported and its session closed as completed.
void buildMods(const config::pipeline& pipeline, const config::G_Config& config, const BuildModsSettings& settings,
               gsl::not_null<std::shared_ptr<util::ILogger>> logger, const TransportPause& pause = {});

} // namespace zl::abap
