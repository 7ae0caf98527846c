#pragma once
// Where a "BUILD_MODS" run starts when the command line does not say, and
// which of the transports imported since then the latest backend builds of the
// pipeline's application and branch already reported.
#include "build/ResolvedTransportSelection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <gsl/pointers>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zl::abap::http {
class Client;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// How many of the latest builds are searched.
inline constexpr int kLatestBuildsLimit = 50;

// The transports the listed completed builds reported: per transport number,
// the latest time a completed build named with it carries.
class ReportedTransports {
public:
    void add(const std::string& number, std::chrono::sys_seconds time);
    // True when a completed build named `number` carries a time at or after
    // `importTime` (UTC): the import was reported.
    bool contains(const std::string& number, std::chrono::sys_seconds importTime) const;

private:
    std::map<std::string, std::chrono::sys_seconds, std::less<>> latest_;
};

struct TransportStart {
    ResolvedTransportSelection selection;
    // Without a start or a transport from the command line: the transports
    // that are left out of what is read since the start.
    std::optional<ReportedTransports> reported;
};

// A start time or a transport number passes through. Otherwise the latest 50
// builds are asked for (`maxTries` tries); there must be a completed one, and
// the first such carries a time in its name. The start is the oldest time a
// listed build names (any status), not before the newest completed initial
// build; the transports completed builds reported are returned to be
// left out. Throws AgentException when there is no completed build or the
// first one's name carries no time, and http::BackendCallFailure when every try
// failed.
TransportStart resolveTransportSelection(const TransportSelection& selection, http::Client& client,
                                         std::string_view appName, std::string_view branchName,
                                         std::uint64_t maxTries, gsl::not_null<std::shared_ptr<util::ILogger>> logger);

// The UTC time a build name carries after a "|": "2024-05-01T10:15:30Z" (a
// fraction of the second dropped), else 14 digits "20240501101530", else
// "2024-05-01 10:15:30"; the first form that is found and reads as a time
// wins. Names longer than kMaxTimedBuildNameLength carry none.
std::optional<std::chrono::sys_seconds> extractBuildNameTimestamp(std::string_view buildName);

// The backend writes the names; ours are under 100 characters. The regular
// expressions backtrack recursively, so a longer text is not searched.
inline constexpr std::size_t kMaxTimedBuildNameLength = 1024;

} // namespace zl::abap
