#pragma once
// The request bodies of the operations whose documents live nowhere else.
#include "http/BackendTypes.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace zl::abap::http {

// "appName", "branchName", "buildName", "checksum".
nlohmann::json buildSessionDocument(const BuildSessionParams& params);

// "appName", "branch", "build" and "status" {"duration", "message", "success"}:
// success with "Build completed successfully", or failure with `failure`'s text.
// The checksum is not sent.
nlohmann::json buildEndDocument(const BuildSessionParams& params, std::int64_t durationMs,
                                const std::optional<std::string>& failure);

// The six texts under their own names.
nlohmann::json testExecutionDocument(const TestExecutionParams& params);

} // namespace zl::abap::http
