/*
 * Turns a captured exception into text by throwing it again and letting an ordered list of
 * handlers choose the wording. One path keeps the technical detail for the log and may give no
 * text; the other puts the operation before the bare reason and gives text for an exception of
 * whatever type.
 */
#include "BuildActionFailure.h"

#include "http/BackendCallFailure.h"
#include "http/Client.h"
#include "sqlite3xt/SqliteTypes.h"
#include "util/AgentExceptions.h"

#include <expected>
#include <fmt/format.h>
#include <toml.hpp>

namespace zl::abap {

std::optional<std::string> describeBuildActionFailure(std::exception_ptr failure)
{
    try {
        // `failure` must hold an exception: rethrowing a null pointer is undefined.
        std::rethrow_exception(failure);
    } catch (const toml::exception& e) {
        return fmt::format("Toml exception: {}", e.what());
    } catch (const util::AgentException& e) {
        return util::describeException(e);
    } catch (const std::bad_expected_access<sqlite3xt::SqliteExecError>& e) {
        return fmt::format("{}. Error code: {}, error message: {}", e.what(), e.error().code, e.error().message);
    } catch (const std::bad_expected_access<http::ConnectionProblem>& e) {
        return http::describeFailedCall(e);
    } catch (const std::exception& e) {
        // Has to stay below the handlers for its derived types; placed first, it would take
        // database and backend failures and lose their codes.
        return fmt::format("std::exception thrown: {}", e.what());
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

std::string whyItFailed(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_expected_access<sqlite3xt::SqliteExecError>& e) {
        // what() of a bad_expected_access describes only the failed access, so the reason is taken
        // from the error inside.
        return e.error().message;
    } catch (const std::bad_expected_access<http::ConnectionProblem>& e) {
        return http::describeProblem(e.error());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

std::string describeFailureForPerson(std::string_view operation, std::exception_ptr failure)
{
    return fmt::format("Cannot {}: {}", operation, whyItFailed(failure));
}

} // namespace zl::abap
