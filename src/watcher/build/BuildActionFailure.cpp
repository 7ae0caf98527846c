#include "BuildActionFailure.h"

#include "sqlite3xt/SqliteTypes.h"
#include "util/AgentExceptions.h"

#include <expected>
#include <fmt/format.h>
#include <toml.hpp>

namespace zl::abap {

std::optional<std::string> describeBuildActionFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const toml::exception& e) {
        return fmt::format("Toml exception: {}", e.what());
    } catch (const util::AgentException& e) {
        return util::describeException(e);
    } catch (const std::bad_expected_access<sqlite3xt::SqliteExecError>& e) {
        return fmt::format("{}. Error code: {}, error message: {}", e.what(), e.error().code, e.error().message);
    } catch (const std::exception& e) {
        return fmt::format("std::exception thrown: {}", e.what());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace zl::abap
