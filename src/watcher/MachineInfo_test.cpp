/*
 * Checks the text helpers against fixed inputs and the collected information against second
 * readings taken from the same machine. brandFromCpuidLeaves is such a second reading, written
 * differently from processorBrand so that both must agree. The zone cases change TZ and therefore
 * run in child processes, which leaves the environment of the other tests alone.
 */
#include "MachineInfo.h"

#include "testing/InChild.h"
#include "util/SystemInfo.h"

#include <cstdlib>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono;
using namespace zl::abap;
using ::testing::MatchesRegex;
using zl::abap::testing::check;
using zl::abap::testing::runInChild;

namespace {

// The brand leaves read one register at a time, up to the first zero byte.
std::string brandFromCpuidLeaves()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 for an unsupported leaf; otherwise eax holds the highest extended
    // leaf, which must reach the last brand leaf.
    if (!__get_cpuid(0x80000000U, &eax, &ebx, &ecx, &edx) || eax < 0x80000004U)
        return "Unknown";
    std::string text;
    for (unsigned leaf = 0x80000002U; leaf <= 0x80000004U; ++leaf) {
        __get_cpuid(leaf, &eax, &ebx, &ecx, &edx);
        // Each register holds four characters, lowest byte first: 0x64636261 reads as "abcd".
        for (unsigned word : {eax, ebx, ecx, edx})
            for (int byte = 0; byte < 4; ++byte)
                text.push_back(static_cast<char>((word >> (8 * byte)) & 0xFFU));
    }
    // A brand that fills all 48 bytes has no zero byte; find then returns npos and the whole text
    // is kept.
    return text.substr(0, text.find('\0'));
#else
    return "Unknown";
#endif
}

TEST(MachineInfo, ArchitectureNames)
{
    // "i68" and the empty name are too short for the i386 pattern and must reach "Unknown" without
    // an out-of-range access.
    for (const auto& [machine, name] : std::vector<std::pair<std::string, std::string>>{
             {"x86_64", "x86_64"}, {"aarch64", "ARM64"}, {"i686", "x86"}, {"i386", "x86"}, {"armv7l", "ARM"},
             {"riscv64", "Unknown"}, {"", "Unknown"}, {"i68", "Unknown"}})
        EXPECT_EQ(architectureName(machine), name) << machine;
}

TEST(MachineInfo, LocalDateTimeHasSevenDecimalsOffsetAndZoneName)
{
    // 2024-07-01 12:34:56.123456789 UTC
    const auto time = system_clock::time_point(sys_days(2024y / July / 1d) + 12h + 34min + 56s + 123456789ns);
    // 12:34:56 plus 5:30 is 18:04:56. The fraction .123456789 is cut to .1234567, where rounding
    // would give .1234568.
    EXPECT_EQ(localDateTimeText(time, *date::locate_zone("Asia/Kolkata")),
              "2024-07-01T18:04:56.1234567+0530 Asia/Kolkata");
    EXPECT_EQ(localDateTimeText(time, *date::locate_zone("America/New_York")),
              "2024-07-01T08:34:56.1234567-0400 America/New_York");
    // Midnight UTC in winter is five hours ahead of New York, so the local date falls into the
    // previous year; the July case above uses the summer offset of four hours.
    const auto winter = system_clock::time_point(sys_days(2024y / January / 1d));
    EXPECT_EQ(localDateTimeText(winter, *date::locate_zone("America/New_York")),
              "2023-12-31T19:00:00.0000000-0500 America/New_York");
}

TEST(MachineInfo, UnixSecondsRoundToEven)
{
    const auto at = [](milliseconds ms) { return system_clock::time_point(ms); };
    EXPECT_EQ(roundedUnixSeconds(at(1499ms)), 1);
    // 1.5 and 2.5 are ties and both go to the even 2, while one millisecond more than 2.5 gives 3.
    EXPECT_EQ(roundedUnixSeconds(at(1500ms)), 2);
    EXPECT_EQ(roundedUnixSeconds(at(2500ms)), 2);
    EXPECT_EQ(roundedUnixSeconds(at(2501ms)), 3);
    // Halfway between -1 and 0, the even neighbour is 0.
    EXPECT_EQ(roundedUnixSeconds(at(-500ms)), 0);
}

TEST(MachineInfo, RuntimeText)
{
    EXPECT_EQ(runtimeText({}), "No CRT runtime DLL loaded");
    EXPECT_EQ(runtimeText({{"/lib/libc.so.6", "2.36.0.0"}, {"/lib/libstdc++.so.6", "6.0.30.0"}}),
              "DLL: /lib/libc.so.6\nVersion: 2.36.0.0\n\nDLL: /lib/libstdc++.so.6\nVersion: 6.0.30.0\n\n");
}

TEST(MachineInfo, ZoneComesFromTzThenTheSystemThenUtc)
{
    struct Case {
        // Null leaves TZ unset, which is a separate case from setting it to an empty text.
        const char* tz;
        std::string expected; // empty: the system's own zone
    };
    const std::vector<Case> cases{{"Asia/Tokyo", "Asia/Tokyo"},
                                  {":Europe/Berlin", "Europe/Berlin"},
                                  {"CET-1CEST", ""},
                                  {"", ""},
                                  {nullptr, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz ? c.tz : "unset");
        // The child returns 0 when its checks pass, so a wrong zone shows up here as another
        // status.
        EXPECT_EQ(runInChild([&] {
                      std::string system;
                      ::unsetenv("TZ");
                      // The system's zone is taken while TZ is unset, before the case sets its own
                      // value, so that the expectation does not depend on the variable under test.
                      try {
                          system = date::current_zone()->name();
                      } catch (const std::exception&) {
                          system = "UTC"; // no /etc/localtime on this machine
                      }
                      if (c.tz)
                          ::setenv("TZ", c.tz, 1);
                      const auto expected = c.expected.empty() ? system : c.expected;
                      check(machineTimeZone().name() == expected, machineTimeZone().name() + " != " + expected);
                  }),
                  0);
    }
}

TEST(MachineInfo, CollectedFromThisMachine)
{
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const auto info = collectMachineInfo();
    // One second more than the truncated time, because the code under test rounds: 10.6 s is
    // reported as 11 while the cast gives 10.
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 1;

    EXPECT_EQ(info.os, "Linux");
    EXPECT_NE(info.arch, "");
    EXPECT_GE(info.localDateTimeUnix_s, before);
    EXPECT_LE(info.localDateTimeUnix_s, after);
    // Exactly seven decimals and an offset without a colon; the zone name may be anything but
    // empty.
    EXPECT_THAT(info.localDateTime,
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{7}[+-][0-9]{4} .+"));
    EXPECT_EQ(info.totalMemory, util::getTotalMemoryText());
    EXPECT_EQ(info.ipAddress, util::getIpAddresses());

    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(info.machineName, std::string(host).substr(0, std::string(host).find('.')));

    // Only what the code reads is compared: the host may word /proc/cpuinfo otherwise
    // (a virtual machine names its processor one way there and another in CPUID).
    EXPECT_EQ(info.cpu.value(), brandFromCpuidLeaves());
    // One to 48 printable ASCII characters, so neither an empty brand nor stray control bytes
    // pass; "Unknown" does.
    EXPECT_THAT(info.cpu.value(), MatchesRegex("[ -~]{1,48}"));
}

} // namespace
