// The add-on version rules and the probe's authorisation test, without a system.
#include "ReadinessChecks.h"
#include "rfccpp/RfcConn.h"

#include <gtest/gtest.h>

namespace zl::abap::cli {
namespace {

// The minimum lies at release 100700 with extension 1. The release decides first: 100701 with 0
// passes, 100699 with 9999 does not.
TEST(AddonVersion, ParsedAndComparedReleaseFirst)
{
    struct Case {
        AddonVersion version;
        std::optional<std::pair<int, int>> parsed;
        bool meets;
    };
    // Underscores are dropped from the release, so "1_0_0_7_0_1" reads as 100701, but "___" leaves
    // no digits and is refused. In the extension an underscore, a letter or an empty text is
    // refused. 99999999999 does not fit an int and gives nullopt too. A version that does not
    // parse never meets the minimum.
    const std::vector<Case> cases{
        {{"100_700", "0001"}, std::pair{100700, 1}, true},
        {{"100_700", "0000"}, std::pair{100700, 0}, false},
        {{"100_699", "9999"}, std::pair{100699, 9999}, false},
        {{"100_701", "0000"}, std::pair{100701, 0}, true},
        {{"200", "0"}, std::pair{200, 0}, false},
        {{"1_0_0_7_0_1", "0"}, std::pair{100701, 0}, true},
        {{"100_700", "000A"}, std::nullopt, false},
        {{"100_700", "00_1"}, std::nullopt, false},
        {{"100_70A", "0001"}, std::nullopt, false},
        {{"___", "0001"}, std::nullopt, false},
        {{"100_700", ""}, std::nullopt, false},
        {{"99999999999", "1"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.release + " " + c.version.extRelease);
        EXPECT_EQ(parseAddonVersion(c.version), c.parsed);
        EXPECT_EQ(meetsMinimumAddonVersion(c.version), c.meets);
    }
}

TEST(AddonProbe, AuthorizationFailuresByGroupOrText)
{
    struct Case {
        RFC_ERROR_GROUP group;
        std::wstring key;
        std::wstring message;
        bool authorization;
    };
    // The external authorization group is enough with both texts empty. For the two ABAP groups
    // the key or the message must show it: NO_AUTHORITY as key counts, while "Auth" as key does
    // not.
    const std::vector<Case> cases{
        {EXTERNAL_AUTHORIZATION_FAILURE, L"", L"", true},
        {ABAP_RUNTIME_FAILURE, L"RFC_ERROR_SYSTEM_FAILURE",
         L"User ZL has no RFC authorization for function module RFC_GET_FUNCTION_INTERFACE", true},
        {ABAP_APPLICATION_FAILURE, L"NO_AUTHORITY", L"", true},
        {ABAP_APPLICATION_FAILURE, L"FU_NOT_FOUND", L"function module not found", false},
        {OK, L"", L"", false},
        {ABAP_APPLICATION_FAILURE, L"Auth", L"", false},
    };
    for (const auto& c : cases) {
        rfccpp::RfcFunctionProbeResult probe;
        probe.group = c.group;
        probe.key = c.key;
        probe.message = c.message;
        // The group is printed as its number to tell the rows apart on failure.
        EXPECT_EQ(isAuthorizationProbeFailure(probe), c.authorization) << static_cast<int>(c.group);
    }
}

} // namespace
} // namespace zl::abap::cli
