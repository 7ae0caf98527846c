// Entry point of the footprints action until it is built.
#include "ActionEntryPoints.h"
#include "ActionLogger.h"
#include "ActionStubs.h"
#include "WatcherCommandLine.h"

namespace zl::abap {

int cmd_footprints(const std::string& pipeline)
{
    return reportActionNotBuilt(kFootprints, pipeline, kFootprintsComponent);
}

} // namespace zl::abap
