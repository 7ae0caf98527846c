/*
 * Pins the exact texts and the failure rules of the SystemInfo functions, partly against the real
 * machine and partly against values set by the test. Error cases are staged with SetLastError,
 * environment cases with setenv, and address and memory cases with a resolver or source handed in.
 * The environment and the low-memory notification belong to the whole process, so the tests that
 * change them put them back at their end.
 */
#include "AgentExceptions.h"
#include "SystemInfo.h"
#include "win/MemoryResource.h"
#include "win/Win32Error.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace zl::abap::util;

// The line break stands before "err=" because it is part of the system message. The second code
// shows lower-case hex: 123 is 7 * 16 + 11, hence 0x7b.
TEST(SystemInfo, RaiseWin32ErrorLayout)
{
    try {
        RaiseWin32Error(5, L"Cannot open key");
        FAIL();
    } catch (const Win32Exception& e) {
        EXPECT_STREQ(e.getMessage(), L"Cannot open key -- Access is denied.\r\n err=5 (0x5)");
        // The location is where the exception is built, not this test.
        EXPECT_TRUE(std::string_view(e.location().file_name()).ends_with("SystemInfo.cpp"));
    }
    try {
        RaiseWin32Error(ERROR_INVALID_NAME, L"x");
        FAIL() << "expected Win32Exception";
    } catch (const Win32Exception& e) {
        EXPECT_STREQ(e.getMessage(),
                     L"x -- The filename, directory name, or volume label syntax is incorrect.\r\n err=123 (0x7b)");
    }
}

// A zero last error must pass silently; the same call throws once a code is set.
TEST(SystemInfo, RaiseLastWin32ErrorOnlyWhenSet)
{
    SetLastError(0);
    EXPECT_NO_THROW(raiseLastWin32Error(L"Failed to retrieve ANSI Code Page information."));
    SetLastError(ERROR_NOT_SUPPORTED);
    EXPECT_THROW(raiseLastWin32Error(L"Failed to retrieve ANSI Code Page information."), Win32Exception);
}

TEST(SystemInfo, FormatSystemMessage)
{
    EXPECT_EQ(formatSystemMessage(2), L"The system cannot find the file specified.\r\n");
    EXPECT_EQ(formatSystemMessage(5), L"Access is denied.\r\n");
    // A code without a known message may still get a generic text, as here, while the next one
    // gets none. That one fits in 32 bits, so its empty result comes from the lookup and not from
    // the range check.
    EXPECT_EQ(formatSystemMessage(12345), L"System error 12345.\r\n");
    EXPECT_EQ(formatSystemMessage(0x12345678), L"");
    SetLastError(ERROR_DISK_FULL);
    EXPECT_EQ(formatLastError(), L"There is not enough space on the disk.\r\n");
}

TEST(SystemInfo, EnvironmentVariables)
{
    ::setenv("ZL_TEST_ENV", "value with spaces", 1);
    EXPECT_EQ(getEnvVariable("ZL_TEST_ENV"), "value with spaces");
    ::unsetenv("ZL_TEST_ENV");
    EXPECT_EQ(getEnvVariable("ZL_TEST_ENV").error(), "Env variable 'ZL_TEST_ENV' is not set");
    ::setenv("ZL_TEST_ENV", std::string(40000, 'x').c_str(), 1);
    // 40000 characters exceed the limit of 32766, so the variable is set and yet reported as an
    // error.
    EXPECT_EQ(getEnvVariable("ZL_TEST_ENV").error(),
              "Failed to get environment variable 'ZL_TEST_ENV': Numerical result out of range");
    ::unsetenv("ZL_TEST_ENV");
}

TEST(SystemInfo, LoadedRuntimes)
{
    const auto runtimes = getLoadedRuntimes();
    ASSERT_FALSE(runtimes.empty());
    const auto stdcxx = std::find_if(runtimes.begin(), runtimes.end(),
                                     [](const auto& r) { return r.first == "libstdc++.so.6"; });
    // Holds because the test program itself loads the shared C++ runtime.
    ASSERT_NE(stdcxx, runtimes.end());
    EXPECT_TRUE(stdcxx->second.starts_with("6.0.")) << stdcxx->second;
    EXPECT_EQ(std::count(stdcxx->second.begin(), stdcxx->second.end(), '.'), 3);
}

TEST(SystemInfo, CodePageAndMemory)
{
    // The number appears twice because the code page's name already contains it.
    EXPECT_EQ(getAnsiCodePageInfo(), "65001 (UTF-8) (65001)");
    EXPECT_EQ(formatTotalMemoryText(16ull << 30), "16.00 GB (17179869184 bytes)");
    // The expected figure is read from the machine, so the test does not depend on its memory
    // size.
    EXPECT_EQ(getTotalMemoryText(), formatTotalMemoryText(*zl::platform::physicalMemoryBytes()));
}

// The addresses depend on the machine, so only their form is checked. An empty list passes too.
TEST(SystemInfo, IpAddressesAreAddressesListedOnce)
{
    const auto addresses = getIpAddresses();
    for (const auto& address : addresses) {
        boost::system::error_code ec;
        boost::asio::ip::make_address(address, ec);
        EXPECT_FALSE(ec) << address;
        // An IPv6 text contains a colon, so the count is checked for IPv4 addresses only.
        if (address.find(':') == std::string::npos) {
            EXPECT_EQ(std::count(addresses.begin(), addresses.end(), address), 1) << address;
        }
    }
}

TEST(SystemInfo, IpAddressesOfBothPassesAreListedOnceInOrder)
{
    std::vector<AddressFamily> asked;
    const auto resolve = [&](AddressFamily family) -> std::vector<std::string> {
        asked.push_back(family);
        if (family == AddressFamily::Any)
            return {"fe80::1", "10.0.0.5", "10.0.0.5", "192.168.1.2"};
        return {"10.0.0.5", "172.16.0.9", "192.168.1.2", "172.16.0.9"};
    };
    EXPECT_EQ(getIpAddresses(resolve),
              (std::vector<std::string>{"fe80::1", "10.0.0.5", "192.168.1.2", "172.16.0.9"}));
    EXPECT_EQ(asked, (std::vector<AddressFamily>{AddressFamily::Any, AddressFamily::IPv4}));
    EXPECT_TRUE(getIpAddresses([](AddressFamily) { return std::vector<std::string>{}; }).empty());
}

TEST(SystemInfo, CheckLowMemoryFollowsTheSharedNotification)
{
    auto& notification = zl::platform::LowMemoryNotification::instance();
    notification.setSource([] { return zl::platform::MemoryFigures{8ull << 30, 4ull << 30}; },
                           std::chrono::milliseconds(0));
    EXPECT_NO_THROW(checkLowMemory());
    // 16 MiB against 8 GiB is signalled as low, where 4 GiB above was not.
    notification.setSource([] { return zl::platform::MemoryFigures{8ull << 30, 16ull << 20}; },
                           std::chrono::milliseconds(0));
    try {
        checkLowMemory();
        FAIL();
    } catch (const LowMemoryException& e) {
        EXPECT_STREQ(e.what(), "");
    }
    // The instance is shared by the process: without this, later tests would see the made-up
    // figures.
    notification.setSource(nullptr);
}
