/*
 * Turns a failure into log lines and an exit code by rethrowing it and letting the first matching
 * catch clause decide.
 */
#include "FootprintsFailure.h"

#include "http/BackendCallFailure.h"
#include "http/Client.h"
#include "sqlite3xt/SqliteTypes.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"

#include <expected>
#include <toml.hpp>

namespace zl::abap {

std::optional<int> logFootprintsFailure(const util::ILogger& logger, std::exception_ptr failure)
{
    try {
        // `failure` must hold an exception; rethrowing a null pointer is undefined behaviour.
        std::rethrow_exception(failure);
    } catch (const std::bad_expected_access<sqlite3xt::SqliteExecError>& e) {
        logger.error("{}. Error code: {}, error message: {}", e.what(), e.error().code, e.error().message);
        return 1;
    } catch (const std::bad_expected_access<http::ConnectionProblem>& e) {
        // Which call failed and why, before the standard words.
        logger.error("{}", http::describeFailedCall(e));
        // A problem without an HTTP status is logged with -1 in its place.
        logger.error("{}. Status: {}, error: {}", e.what(), e.error().status.value_or(-1), e.error().message);
        return 1;
    } catch (const toml::exception& e) {
        logger.error("Toml exception: {}", e.what());
        return -1;
    } catch (const util::AgentException& e) {
        logger.error("{}", util::describeException(e));
        return -1;
    } catch (const std::exception& e) {
        // Must stay behind the std::bad_expected_access clauses: those types derive from
        // std::exception and would otherwise end here with -1 instead of 1.
        logger.error("std::exception thrown: {}", e.what());
        return -1;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace zl::abap
