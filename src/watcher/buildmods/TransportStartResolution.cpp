#include "TransportStartResolution.h"

#include "http/BackendCallFailure.h"
#include "http/Client.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "watcher/TransportSelection.h"
#include "util/UtcTime.h"

#include <fmt/format.h>

#include <array>
#include <regex>
#include <string>

namespace zl::abap {

namespace {

constexpr std::string_view kCompleted = "Completed";
constexpr std::chrono::milliseconds kFirstDelay{1000};

struct TimestampForm {
    std::regex pattern;
    const char* format;
};

// Tried in this order; each pattern's groups, joined, are read with the format.
const std::array<TimestampForm, 3>& timestampForms()
{
    static const std::array<TimestampForm, 3> forms{{
        {std::regex(R"(\|.*?(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.\d+)?(Z))", std::regex::ECMAScript),
         "%FT%TZ"},
        {std::regex(R"(\|.*?(\d{14}))", std::regex::ECMAScript), "%Y%m%d%H%M%S"},
        {std::regex(R"(\|.*?(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}))", std::regex::ECMAScript), "%F %T"},
    }};
    return forms;
}

constexpr std::string_view kInitialBuildPrefix = "Initial ";

// The transport a build of "BUILD_MODS" is named after: the text before the "|".
std::string transportOf(const std::string& buildName)
{
    return buildName.substr(0, buildName.find('|'));
}

// A transport counts as reported when a completed build named with its number
// carries a time at or after its import: a scheduled run names the build with
// the import time, a run for one chosen transport with SAP's time then. The read
// starts at the oldest time a listed build names, whatever its status,
// so that transports imported in the same second as a reported one, or skipped
// while a chosen transport was reported, are read again; the reported ones are
// left out. Nothing before the newest completed initial build map is read: it
// holds what was imported before it.
// Only the 50 latest builds are listed. A transport imported before the oldest
// time they name (or whose failed build dropped off the list together with
// every build naming an earlier time) is not read again and so never reported;
// one whose only completed build dropped off the list but was imported after
// that time is reported a second time.
TransportStart startAtOldestListedBuild(http::Client& client, std::string_view appName, std::string_view branchName,
                                        std::uint64_t maxTries, const util::ILogger& logger)
{
    logger.debug("No transport override provided. Resolving transport start timestamp from latest completed "
                 "backend build for {}/{}",
                 appName, branchName);
    const auto response = http::valueOrThrow(
        client.repeatCall(maxTries, kFirstDelay, &http::Client::getLatestBuilds, appName, branchName,
                          kLatestBuildsLimit),
        fmt::format("read the latest builds of {}/{}", appName, branchName));
    const auto completed = std::ranges::find(response.builds, kCompleted, &http::build::Build::buildScanStatus);
    if (completed == response.builds.end())
        throw util::AgentException(fmt::format("No completed backend build found for {}/{}.", appName, branchName));
    auto start = extractBuildNameTimestamp(completed->buildName);
    if (!start)
        throw util::AgentException(
            fmt::format("Completed backend build '{}' has an invalid datetime format.", completed->buildName));
    const http::build::Build* startBuild = &*completed;
    const http::build::Build* initialBuild = nullptr;
    std::optional<std::chrono::sys_seconds> initialTime;
    ReportedTransports reported;
    for (const auto& build : response.builds) {
        const auto time = extractBuildNameTimestamp(build.buildName);
        if (!time)
            continue;
        const bool isCompleted = build.buildScanStatus == kCompleted;
        if (!build.buildName.starts_with(kInitialBuildPrefix)) {
            if (isCompleted)
                reported.add(transportOf(build.buildName), *time);
        } else if (isCompleted && !initialTime) {
            initialTime = *time;
            initialBuild = &build;
        }
        if (*time < *start) {
            start = *time;
            startBuild = &build;
        }
    }
    if (initialTime && *initialTime > *start) {
        start = *initialTime;
        startBuild = initialBuild;
    }
    logger.info("Using backend build '{}' datetime '{}' as transport start timestamp; transports that a completed "
                "build already reported are left out",
                startBuild->buildName, util::formatUtc("%F %T", *start));
    return {ImportStartTime{*start}, std::move(reported)};
}

} // namespace

std::optional<std::chrono::sys_seconds> extractBuildNameTimestamp(std::string_view buildName)
{
    if (buildName.size() > kMaxTimedBuildNameLength)
        return std::nullopt;
    const std::string name(buildName);
    for (const auto& form : timestampForms()) {
        std::smatch match;
        if (!std::regex_search(name, match, form.pattern))
            continue;
        std::string text;
        for (std::size_t group = 1; group < match.size(); ++group)
            text += match.str(group);
        if (auto time = parseTimeWithFormat(text, form.format))
            return time;
    }
    return std::nullopt;
}

void ReportedTransports::add(const std::string& number, std::chrono::sys_seconds time)
{
    const auto [it, added] = latest_.try_emplace(number, time);
    if (!added && it->second < time)
        it->second = time;
}

bool ReportedTransports::contains(const std::string& number, std::chrono::sys_seconds importTime) const
{
    const auto it = latest_.find(number);
    return it != latest_.end() && it->second >= importTime;
}

TransportStart resolveTransportSelection(const TransportSelection& selection, http::Client& client,
                                         std::string_view appName, std::string_view branchName,
                                         std::uint64_t maxTries, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    if (selection.valueless_by_exception())
        throw util::AgentException("Unexpected transport selection state for build modifications.");
    if (const auto* start = std::get_if<ImportStartTime>(&selection))
        return {*start, std::nullopt};
    if (const auto* number = std::get_if<TransportNumber>(&selection))
        return {*number, std::nullopt};
    return startAtOldestListedBuild(client, appName, branchName, maxTries, *logger);
}

} // namespace zl::abap
