// Entry point of the build modifications until it is built.
#include "ActionEntryPoints.h"
#include "ActionLogger.h"
#include "ActionStubs.h"
#include "WatcherCommandLine.h"

namespace zl::abap {

int cmd_buildmod(std::string_view pipeline, const TransportSelection&, gsl::not_null<std::shared_ptr<spdlog::logger>>)
{
    return reportActionNotBuilt(kBuildMods, pipeline, kBuildModsComponent);
}

} // namespace zl::abap
