#include "BuildActionFailure.h"
#include "sqlite3xt/SqliteTypes.h"
#include "util/AgentExceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <expected>
#include <sstream>
#include <toml.hpp>

namespace zl::abap {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::exception_ptr tomlFailure()
{
    try {
        std::istringstream in("key = ");
        (void)toml::parse(in, "config.toml");
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

TEST(BuildActionFailure, EachKindIsReportedInItsOwnWords)
{
    struct Case {
        std::string name;
        std::exception_ptr failure;
        ::testing::Matcher<std::string> text;
    };
    const std::vector<Case> cases{
        {"TOML", tomlFailure(), StartsWith("Toml exception: ")},
        {"agent", std::make_exception_ptr(util::AgentException(std::string("RFC logon failed"))),
         StartsWith("Exception: RFC logon failed.\nThrown at ")},
        {"database",
         std::make_exception_ptr(std::bad_expected_access<sqlite3xt::SqliteExecError>({1, "no such table: X"})),
         HasSubstr(". Error code: 1, error message: no such table: X")},
        {"other", std::make_exception_ptr(std::runtime_error("canonical: No such file")),
         ::testing::Eq("std::exception thrown: canonical: No such file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.failure);
        const auto text = describeBuildActionFailure(c.failure);
        ASSERT_TRUE(text.has_value());
        EXPECT_THAT(*text, c.text);
    }
    EXPECT_FALSE(describeBuildActionFailure(std::make_exception_ptr(42)).has_value());
}

} // namespace
} // namespace zl::abap
