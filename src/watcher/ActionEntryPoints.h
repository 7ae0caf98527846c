#pragma once
// The three actions main dispatches to. Each result is watcher's exit code:
// 0 success, 1 failure (missing pipeline or destination, or a failed result),
// -1 after an exception the action caught and logged.
#include "TransportSelection.h"

#include <gsl/pointers>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace zl::abap {

// "INIT_BUILD_MAP" on the published configuration.
int cmd_buildmap(std::string_view pipeline, gsl::not_null<std::shared_ptr<spdlog::logger>> mainLogger);

// "BUILD_MODS" for the transports `selection` names.
int cmd_buildmod(std::string_view pipeline, const TransportSelection& selection,
                 gsl::not_null<std::shared_ptr<spdlog::logger>> mainLogger);

// "FOOTPRINTS": runs until stopped.
int cmd_footprints(const std::string& pipeline);

} // namespace zl::abap
