/*
 * Turns the parameter structs into JSON objects for the backend, leaving the dumping to the
 * caller.
 */
#include "http/BackendRequests.h"

#include <nlohmann/json.hpp>

namespace zl::abap::http {

nlohmann::json buildSessionDocument(const BuildSessionParams& params)
{
    // The library makes an object of a braced list when its elements are pairs that start with a
    // text; otherwise the list becomes an array.
    return {{"appName", params.appName},
            {"branchName", params.branchName},
            {"buildName", params.buildName},
            {"checksum", params.checksum}};
}

nlohmann::json buildEndDocument(const BuildSessionParams& params, std::int64_t durationMs,
                                const std::optional<std::string>& failure)
{
    // `failure` decides both members: the message falls back to the success text exactly when
    // "success" is true. A present but empty failure still counts as one.
    return {{"appName", params.appName},
            {"branch", params.branchName},
            {"build", params.buildName},
            {"status",
             {{"duration", durationMs},
              {"message", failure.value_or("Build completed successfully")},
              {"success", !failure.has_value()}}}};
}

nlohmann::json testExecutionDocument(const TestExecutionParams& params)
{
    return {{"agentId", params.agentId},     {"appName", params.appName}, {"branchName", params.branchName},
            {"buildName", params.buildName}, {"labId", params.labId},     {"testStage", params.testStage}};
}

} // namespace zl::abap::http
