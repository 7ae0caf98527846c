#pragma once
// A backend call that failed for good, taken as its value. It stays the
// standard bad_expected_access<ConnectionProblem> that every caller catches
// (and whose what() the actions' reports keep), and it also names what the
// program was doing, so that a person reads which call failed and why.
#include "http/Client.h"

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zl::abap::http {

class BackendCallFailure : public std::bad_expected_access<ConnectionProblem> {
public:
    BackendCallFailure(std::string_view operation, ConnectionProblem problem);

    // What the program was doing, e.g. "synchronise the clock with the backend".
    const std::string& operation() const noexcept { return operation_; }

private:
    std::string operation_;
};

// The value of a backend call's result; a failure leaves as BackendCallFailure
// naming `operation`.
template <class T> T valueOrThrow(std::expected<T, ConnectionProblem>&& result, std::string_view operation)
{
    if (!result)
        throw BackendCallFailure(operation, std::move(result.error()));
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// What a person reads of a backend call that failed for good: "Cannot
// <operation>: <describeProblem>", or "A backend call failed: <describeProblem>"
// when the failure does not name its operation.
std::string describeFailedCall(const std::bad_expected_access<ConnectionProblem>& failure);

} // namespace zl::abap::http
