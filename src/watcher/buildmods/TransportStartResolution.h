#pragma once
// Where a "BUILD_MODS" run starts when the command line does not say: one
// second after the time in the name of the newest completed backend build of
// the pipeline's application and branch.
#include "build/ResolvedTransportSelection.h"

#include <chrono>
#include <cstdint>
#include <gsl/pointers>
#include <memory>
#include <optional>
#include <string_view>

namespace zl::abap::http {
class Client;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// How many of the latest builds are searched for a completed one.
inline constexpr int kLatestBuildsLimit = 50;

// A start time or a transport number passes through. Otherwise the latest 50
// builds are asked for (`maxTries` tries); the first whose status is exactly
// "Completed" gives the time in its name plus one second. Throws AgentException
// when there is none or its name carries no time, and
// std::bad_expected_access<http::ConnectionProblem> when every try failed.
ResolvedTransportSelection resolveTransportSelection(const TransportSelection& selection, http::Client& client,
                                                     std::string_view appName, std::string_view branchName,
                                                     std::uint64_t maxTries,
                                                     gsl::not_null<std::shared_ptr<util::ILogger>> logger);

// The UTC time a build name carries after a "|": "2024-05-01T10:15:30Z" (a
// fraction of the second dropped), else 14 digits "20240501101530", else
// "2024-05-01 10:15:30"; the first form that is found and reads as a time
// wins. Names longer than kMaxTimedBuildNameLength carry none.
std::optional<std::chrono::sys_seconds> extractBuildNameTimestamp(std::string_view buildName);

// The backend writes the names; ours are under 100 characters. The regular
// expressions backtrack recursively, so a longer text is not searched.
inline constexpr std::size_t kMaxTimedBuildNameLength = 1024;

} // namespace zl::abap
