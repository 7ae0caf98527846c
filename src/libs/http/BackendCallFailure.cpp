/*
 * Builds the exception for a failed backend call and words it for a person, using a dynamic cast
 * to find out whether the caught standard exception also names the operation.
 */
#include "http/BackendCallFailure.h"

#include <fmt/format.h>

namespace zl::abap::http {

BackendCallFailure::BackendCallFailure(std::string_view operation, ConnectionProblem problem)
    : std::bad_expected_access<ConnectionProblem>(std::move(problem)), operation_(operation)
{
}

std::string describeFailedCall(const std::bad_expected_access<ConnectionProblem>& failure)
{
    const std::string why = describeProblem(failure.error());
    if (const auto* named = dynamic_cast<const BackendCallFailure*>(&failure))
        return fmt::format("Cannot {}: {}", named->operation(), why);
    return fmt::format("A backend call failed: {}", why);
}

} // namespace zl::abap::http
