#include "TransportStartResolution.h"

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

std::chrono::sys_seconds startAfterLatestCompletedBuild(http::Client& client, std::string_view appName,
                                                        std::string_view branchName, std::uint64_t maxTries,
                                                        const util::ILogger& logger)
{
    logger.debug("No transport override provided. Resolving transport start timestamp from latest completed "
                 "backend build for {}/{}",
                 appName, branchName);
    const auto response =
        client.repeatCall(maxTries, kFirstDelay, &http::Client::getLatestBuilds, appName, branchName,
                          kLatestBuildsLimit)
            .value();
    const auto completed = std::ranges::find(response.builds, kCompleted, &http::build::Build::buildScanStatus);
    if (completed == response.builds.end())
        throw util::AgentException(fmt::format("No completed backend build found for {}/{}.", appName, branchName));
    const auto time = extractBuildNameTimestamp(completed->buildName);
    if (!time)
        throw util::AgentException(
            fmt::format("Completed backend build '{}' has an invalid datetime format.", completed->buildName));
    const auto start = *time + std::chrono::seconds(1);
    logger.info("Using completed backend build '{}' datetime '{}' as transport start timestamp (plus 1 second)",
                completed->buildName, util::formatUtc("%F %T", start));
    return start;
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

ResolvedTransportSelection resolveTransportSelection(const TransportSelection& selection, http::Client& client,
                                                     std::string_view appName, std::string_view branchName,
                                                     std::uint64_t maxTries,
                                                     gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    if (selection.valueless_by_exception())
        throw util::AgentException("Unexpected transport selection state for build modifications.");
    if (const auto* start = std::get_if<ImportStartTime>(&selection))
        return *start;
    if (const auto* number = std::get_if<TransportNumber>(&selection))
        return *number;
    return ImportStartTime{startAfterLatestCompletedBuild(client, appName, branchName, maxTries, *logger)};
}

} // namespace zl::abap
