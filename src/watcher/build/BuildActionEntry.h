#pragma once
// What both build actions do around their run: the pipeline and its two
// destinations looked up, the action's logger, the start lines, and the one
// report of a failure; and the backend token they decrypt.
#include <functional>
#include <gsl/pointers>
#include <memory>
#include <string>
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

using BuildActionRun =
    std::function<void(const config::pipeline& pipeline, const gsl::not_null<std::shared_ptr<util::ILogger>>& logger)>;

// Runs `run` for the pipeline named `pipelineName` with the logger of
// `component`: 0 done, 1 when the pipeline (reported through `mainLogger`) or
// its production or QAS destination is not configured, -1 after a failure it
// logged. An exception of another kind than a standard one passes.
int runBuildAction(std::string_view pipelineName, const config::G_Config& config,
                   gsl::not_null<spdlog::logger*> mainLogger, std::string_view component, const BuildActionRun& run);

// The configured backend token in clear; a failure logs "Error decrypting token
// for Zephlane" and is thrown on.
std::string decryptBackendToken(const config::G_Config& config, const util::ILogger& logger);

} // namespace zl::abap
