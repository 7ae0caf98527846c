#pragma once
// Taking the value of a backend result: a failure leaves as the standard
// bad-expected-access exception, whose text the administrator reads as
// "Bad expected access" whatever the standard library's own wording.
#include "http/Client.h"

#include <expected>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zl::abap::cli {

class BadExpectedAccess : public std::bad_expected_access<void> {
public:
    BadExpectedAccess() = default;
    explicit BadExpectedAccess(std::string failure) : failure_(std::move(failure)) {}
    const char* what() const noexcept override { return "Bad expected access"; }
    // What failed and why, for the line before the standard text; may be empty.
    const std::string& failure() const noexcept { return failure_; }

private:
    std::string failure_;
};

// A backend result: a failure also names `operation` and the backend's answer,
// "Could not <operation>: HTTP <status> <body>" (or the transport's text).
template <class T> T takeValue(std::expected<T, http::ConnectionProblem>&& result, std::string_view operation)
{
    if (!result)
        throw BadExpectedAccess(fmt::format("Could not {}: {}", operation, http::describeProblem(result.error())));
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace zl::abap::cli
