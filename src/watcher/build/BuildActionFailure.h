#pragma once
// The report of an exception that ends a build action.
#include <exception>
#include <optional>
#include <string>

namespace zl::abap {

// The text a build action logs for `failure` (and reports as the failed
// build's message): "Toml exception: {}", the description of an agent
// exception, "{}. Error code: {}, error message: {}" of a database error taken
// as a value, "std::exception thrown: {}" of any other standard exception.
// Empty for an exception of another type.
std::optional<std::string> describeBuildActionFailure(std::exception_ptr failure);

} // namespace zl::abap
