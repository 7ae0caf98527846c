/*
 * Runs tables of exceptions through both wordings and compares the text. Most rows are made with
 * make_exception_ptr; the TOML one comes from a real parse error. An int stands for a thrown value
 * outside std::exception: the log wording has no text for it, the person's wording a fixed one.
 */
#include "BuildActionFailure.h"
#include "http/BackendCallFailure.h"
#include "http/Client.h"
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

// Captures the parser's own exception, since "key = " lacks a value and cannot be parsed.
std::exception_ptr tomlFailure()
{
    try {
        std::istringstream in("key = ");
        (void)toml::parse(in, "config.toml");
    } catch (...) {
        return std::current_exception();
    }
    // Reached only if the parser accepts the text; the caller's ASSERT_TRUE then stops on the null
    // pointer.
    return {};
}

TEST(BuildActionFailure, EachKindIsReportedInItsOwnWords)
{
    // The text is a matcher because some rows can fix only a part: an agent text goes on with the
    // place of the throw, a TOML text with the parser's own message.
    struct Case {
        std::string name;
        std::exception_ptr failure;
        ::testing::Matcher<std::string> text;
    };
    // The two backend rows differ by type. BackendCallFailure brings its operation and gives
    // "Cannot <operation>: ..."; the plain bad_expected_access has none, so its text starts with
    // "A backend call failed: ".
    const std::vector<Case> cases{
        {"TOML", tomlFailure(), StartsWith("Toml exception: ")},
        {"agent", std::make_exception_ptr(util::AgentException(std::string("RFC logon failed"))),
         StartsWith("Exception: RFC logon failed.\nThrown at ")},
        {"database",
         std::make_exception_ptr(std::bad_expected_access<sqlite3xt::SqliteExecError>({1, "no such table: X"})),
         HasSubstr(". Error code: 1, error message: no such table: X")},
        {"backend call",
         std::make_exception_ptr(http::BackendCallFailure("synchronise the clock with the backend",
                                                          {502, "Bad Gateway"})),
         ::testing::Eq("Cannot synchronise the clock with the backend: HTTP 502 Bad Gateway")},
        {"backend call without its operation",
         std::make_exception_ptr(std::bad_expected_access<http::ConnectionProblem>(
             {std::nullopt, "Failed to get clock. Http error: Could not establish connection"})),
         ::testing::Eq("A backend call failed: Failed to get clock. Http error: Could not establish connection")},
        {"other", std::make_exception_ptr(std::runtime_error("canonical: No such file")),
         ::testing::Eq("std::exception thrown: canonical: No such file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked before the call, which would rethrow a null pointer.
        ASSERT_TRUE(c.failure);
        const auto text = describeBuildActionFailure(c.failure);
        ASSERT_TRUE(text.has_value());
        EXPECT_THAT(*text, c.text);
    }
    // 42 is no std::exception, so it falls through to the last handler.
    EXPECT_FALSE(describeBuildActionFailure(std::make_exception_ptr(42)).has_value());
}

TEST(BuildActionFailure, PersonReadsWhatFailedAndWhy)
{
    struct Case {
        std::string name;
        std::exception_ptr failure;
        std::string text;
    };
    // With a status the reason is "HTTP 404 no such build"; with std::nullopt in its place it is
    // the message alone.
    const std::vector<Case> cases{
        {"agent", std::make_exception_ptr(util::AgentException(std::string("RFC logon failed"))),
         "Cannot save the build map: RFC logon failed"},
        {"database",
         std::make_exception_ptr(
             std::bad_expected_access<sqlite3xt::SqliteExecError>({13, "database or disk is full"})),
         "Cannot save the build map: database or disk is full"},
        {"backend answered",
         std::make_exception_ptr(std::bad_expected_access<http::ConnectionProblem>({404, "no such build"})),
         "Cannot save the build map: HTTP 404 no such build"},
        {"backend unreachable",
         std::make_exception_ptr(std::bad_expected_access<http::ConnectionProblem>(
             {std::nullopt, "Failed to get clock. Http error: Could not establish connection"})),
         "Cannot save the build map: Failed to get clock. Http error: Could not establish connection"},
        {"other", std::make_exception_ptr(std::runtime_error("canonical: No such file")),
         "Cannot save the build map: canonical: No such file"},
        {"not a standard exception", std::make_exception_ptr(42), "Cannot save the build map: unknown failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = describeFailureForPerson("save the build map", c.failure);
        EXPECT_EQ(text, c.text);
        // "Thrown at" would be the location in an agent exception's log text, "expected" the
        // library's wording for a bad_expected_access. Neither may reach a person.
        EXPECT_THAT(text, ::testing::Not(HasSubstr("Thrown at")));
        EXPECT_THAT(text, ::testing::Not(HasSubstr("expected")));
    }
}

} // namespace
} // namespace zl::abap
