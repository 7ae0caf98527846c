/*
 * Sends the build maps one after another and stops the list at the first that fails for good, by
 * an exception.
 */
#include "BuildMapUpload.h"

#include "build/BuildAgentEvents.h"
#include "http/BuildMap.h"
#include "http/Client.h"
#include "http/HttpExceptions.h"
#include "util/ILogger.h"

#include <fmt/format.h>

namespace zl::abap {

void uploadBuildMaps(http::Client& client, std::uint64_t tries, const std::vector<http::BuildMap>& maps,
                     const gsl::not_null<std::shared_ptr<util::ILogger>>& logger)
{
    for (const auto& map : maps) {
        const auto created = client.repeatCall(tries, kBuildCallFirstDelay, &http::Client::createBuildMap, map);
        if (!created) {
            // An error without an HTTP status, such as a lost connection, is shown as status -1.
            const std::string text = fmt::format("Failed to create build map.\nStatus: {}\nError: {}",
                                                 created.error().status.value_or(-1), created.error().message);
            // Logged here as well as thrown, so the pipeline's log has it whatever the caller
            // does.
            logger->error("{}", text);
            throw http::ConnectionException(text);
        }
        logger->info("Build map for the module '{}' created successfully.", map.meta.uniqueModuleId.value_or(""));
    }
}

} // namespace zl::abap
