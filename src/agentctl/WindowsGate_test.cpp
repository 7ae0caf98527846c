// The operating-system gate over a source that answers like a given Windows.
#include "AgentCtl.h"
#include "util/AgentExceptions.h"
#include "util/WindowsVersion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;

// Answers with fixed values, so the detection can be tested for a Windows other than the system
// the test runs on.
struct FakeWindows : util::WindowsVersionSource {
    bool workstation;
    util::OsVersion version;
    FakeWindows(bool workstation, util::OsVersion version) : workstation(workstation), version(version) {}
    bool isWorkstation() const override { return workstation; }
    util::OsVersion osVersion() const override { return version; }
};

TEST(WindowsGate, EachRowIsDetectedFromItsMinimumAndProductType)
{
    struct Case {
        bool workstation;
        util::OsVersion version;
        std::string_view expected;
    };
    // Each minimum build is paired with the number just below it: server build 20348 is Windows
    // Server 2022 and 20347 is nothing, while 26099 falls back to the next older row. The same
    // build 26100 gives different names for server and workstation. Version 11.0.0 passes despite
    // build 0 because the major number is compared first.
    const std::vector<Case> cases{
        {false, {10, 0, 26100}, "Windows Server 2025"},
        {false, {10, 0, 26099}, "Windows Server 2022"},
        {false, {10, 0, 20348}, "Windows Server 2022"},
        {false, {10, 0, 20347}, ""},
        {false, {10, 0, 17763}, ""}, // Server 2019
        {true, {10, 0, 26100}, "Windows 11"},
        {true, {10, 0, 22000}, "Windows 11"},
        {true, {10, 0, 21999}, "Windows 10 version 1903"},
        {true, {10, 0, 18362}, "Windows 10 version 1903"},
        {true, {10, 0, 18361}, ""},
        {true, {6, 3, 9600}, ""},
        {true, {11, 0, 0}, "Windows 11"},
        {false, {0, 0, 0}, ""}, // the version could not be read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            ::testing::PrintToString(std::tuple(c.workstation, c.version.major, c.version.minor, c.version.build)));
        const FakeWindows source(c.workstation, c.version);
        EXPECT_EQ(util::detectSupportedWindowsVersion(source), c.expected);
        // An empty name from the detection is what makes the requiring function throw; otherwise
        // both return the same name.
        if (c.expected.empty())
            EXPECT_THROW(util::requireSupportedWindowsVersion(source), util::AgentException);
        else
            EXPECT_EQ(util::requireSupportedWindowsVersion(source), c.expected);
    }
}

TEST(WindowsGate, VersionOrGreaterComparesMajorMinorBuildTogether)
{
    const FakeWindows source(true, {10, 1, 5});
    // Version 10.1.5 exceeds 10.0.99999 because the minor number decides before the build is
    // looked at. The last check shows that a final argument of 1 is not met even when the other
    // three are equal.
    EXPECT_TRUE(util::isWindowsVersionOrGreater(source, 10, 0, 99999, 0));
    EXPECT_TRUE(util::isWindowsVersionOrGreater(source, 10, 1, 5, 0));
    EXPECT_FALSE(util::isWindowsVersionOrGreater(source, 10, 1, 6, 0));
    EXPECT_FALSE(util::isWindowsVersionOrGreater(source, 10, 1, 5, 1));
}

TEST(WindowsGate, Server2019EndsTheRunWithTheSupportedList)
{
    const FakeWindows server2019(false, {10, 0, 17763});
    std::vector<std::string> words{"agentctl", "setup", "list"};
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which must therefore stay unchanged until the
    // run is over.
    for (auto& word : words)
        argv.push_back(word.data());
    // Ends the array as main's argv does; it is not part of the count of 3 passed below.
    argv.push_back(nullptr);

    ::testing::internal::CaptureStderr();
    const int exitCode = runAgentCtl(3, argv.data(), &server2019);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(exitCode, 1);
    EXPECT_THAT(err, HasSubstr("[error] Unsupported Windows version. Detected: "
                               "Windows 10.0 build 17763; supported: "
                               "Windows Server 2025, Windows Server 2022, "
                               "Windows 11, Windows 10 version 1903\n"));
}

TEST(WindowsGate, TheLinuxNameIsPrettyNameOfOsRelease)
{
    // Either kind of quotes is removed, but a lone quote is kept as it stands. An empty value does
    // not end the search, so "Second" is found, and an indented key does not count as PRETTY_NAME.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted'", "Single quoted"},
        {"PRETTY_NAME=Bare", "Bare"},
        {"PRETTY_NAME=\"\"\nPRETTY_NAME=Second", "Second"},
        {"PRETTY_NAME=\"", "\""},
        {"NAME=Only", ""},
        {"", ""},
        {" PRETTY_NAME=indented", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(util::prettyNameFromOsRelease(text), expected) << text;
}

// Uses the real system instead of a FakeWindows, so it expects to run on a Linux whose name can be
// determined.
TEST(WindowsGate, TheRunningLinuxSystemPassesUnderItsOwnName)
{
    EXPECT_FALSE(util::requireSupportedWindowsVersion().empty());
}

} // namespace
} // namespace zl::abap::cli
