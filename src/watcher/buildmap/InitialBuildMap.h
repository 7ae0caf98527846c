#pragma once
// The "INIT_BUILD_MAP" action: one build session at the backend with one build
// map per package of the pipeline's QAS (or DEV) code that production uses.
#include <chrono>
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

// The action for the pipeline named `pipeline` of `config`: 0 done, 1 when the
// pipeline or one of its destinations is not configured (production first),
// -1 after a failure it logged. The main logger reports only a missing pipeline.
int cmd_buildmap(std::string_view pipeline, const config::G_Config& config, gsl::not_null<spdlog::logger*> mainLogger);

// The build itself; every failure is an exception. An open session is closed
// once on every way out: completed on the normal end, failed with the
// failure's text otherwise.
void buildMapping(const config::pipeline& pipeline, const config::G_Config& config,
                  gsl::not_null<std::shared_ptr<util::ILogger>> logger);

// "Initial <system id>|<host>|<build time %FT%TZ>": the build session's name,
// its time with six decimals.
std::string initialBuildName(std::string_view sysId, std::string_view host,
                             std::chrono::sys_time<std::chrono::microseconds> buildTime);

} // namespace zl::abap
