#include "FootprintsEvents.h"

#include "FootprintsException.h"
#include "util/UtcTime.h"

#include <fmt/format.h>
#include <utility>

namespace zl::abap {

NewTestExecTimeInterval::NewTestExecTimeInterval(std::string labId, http::TestExecution testExecution,
                                                 TimePoint start, TimePoint end)
    : labId(std::move(labId)), testExecution(std::move(testExecution)), start(start), end(end)
{
    // A window of zero length is refused too: it would read no footprints.
    if (!(start < end))
        throw FootprintsException(fmt::format("Start time {} must be less than end time {}",
                                              util::formatUtc("%F %T", start), util::formatUtc("%F %T", end)));
}

} // namespace zl::abap
