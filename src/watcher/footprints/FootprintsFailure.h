#pragma once
// The one report of a failure that ends the footprints action or its processing thread.
#include <exception>
#include <optional>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// Logs `failure` at error level in the action's words, a failed backend call
// first as http::describeFailedCall reads it, and returns the action's exit
// code: 1 for a failed database or backend result taken as a value, -1 for
// TOML, agent and other standard exceptions. Empty, with nothing logged, for an
// exception of any other type.
std::optional<int> logFootprintsFailure(const util::ILogger& logger, std::exception_ptr failure);

} // namespace zl::abap
