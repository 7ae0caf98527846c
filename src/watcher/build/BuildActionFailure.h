#pragma once
// The report of an exception that ends a build action.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zl::abap {

// The text a build action logs for `failure`: "Toml exception: {}", the
// description of an agent exception, "{}. Error code: {}, error message: {}" of
// a database error taken as a value, "Cannot <operation>: <why>" of a backend
// call that failed every try (http::describeFailedCall), "std::exception
// thrown: {}" of any other standard exception. Empty for an exception of
// another type.
std::optional<std::string> describeBuildActionFailure(std::exception_ptr failure);

// What a person reads of `failure` while the run was busy with `operation` (the
// build end's message): "Cannot <operation>: <why>", why being the failure's
// own text, SQLite's message of a database error, "HTTP <status> <body>" (or the
// transport's text) of a backend call that failed every try; never the C++
// library's wording nor where it was thrown.
std::string describeFailureForPerson(std::string_view operation, std::exception_ptr failure);

} // namespace zl::abap
