/*
 * Describes the machine by asking the kernel, the processor, the clock and the time zone database,
 * and turns each answer into text with a small helper. collectMachineInfo reads zone and clock
 * once and hands them on, so the local text and the Unix seconds stand for the same instant. Most
 * helpers answer a failed query with a substitute ("Unknown", an empty string, UTC) instead of an
 * error.
 */
#include "MachineInfo.h"

#include "util/SystemInfo.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <date/tz.h>
#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zl::abap {

namespace {

using HundredNanoseconds = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// A failed uname gives an empty name, which architectureName turns into "Unknown".
std::string kernelMachine()
{
    utsname name{};
    return ::uname(&name) == 0 ? name.machine : "";
}

std::string shortHostName()
{
    // Zero-filled and offered to gethostname one byte short, so the text stays terminated even if
    // a long name is cut.
    std::array<char, 256> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    const std::string host(buffer.data());
    // "db1.example" gives "db1"; without a dot, find returns npos and substr keeps the whole name.
    return host.substr(0, host.find('.'));
}

const date::time_zone* zoneNamedByTz()
{
    const char* tz = std::getenv("TZ");
    if (tz == nullptr || *tz == '\0')
        return nullptr;
    try {
        return date::locate_zone(tz[0] == ':' ? tz + 1 : tz);
    } catch (const std::exception&) {
        return nullptr; // a POSIX rule text such as "CET-1CEST" names no zone
    }
}

} // namespace

std::string architectureName(std::string_view machine)
{
    if (machine == "x86_64" || machine == "amd64")
        return "x86_64";
    if (machine == "aarch64" || machine == "arm64")
        return "ARM64";
    // Matches i386 to i686. The size test comes first because machine[0] and substr(2) need a long
    // enough text.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
        return "x86";
    // Has to follow the exact "arm64" test, or that name would be reported as 32-bit ARM.
    if (machine.starts_with("arm"))
        return "ARM";
    return "Unknown";
}

std::string processorBrand()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__get_cpuid_max(0x80000000U, nullptr) >= 0x80000004U) {
        std::array<unsigned, 12> words{};
        // Three leaves of four registers make 48 bytes; leaf 1 fills words 4 to 7.
        for (unsigned leaf = 0; leaf < 3; ++leaf)
            __cpuid(0x80000002U + leaf, words[leaf * 4], words[leaf * 4 + 1], words[leaf * 4 + 2],
                    words[leaf * 4 + 3]);
        // The extra byte stays zero and ends the text when the brand uses all 48 bytes.
        std::array<char, sizeof words + 1> text{};
        std::memcpy(text.data(), words.data(), sizeof words);
        return text.data();
    }
#endif
    return "Unknown";
}

const date::time_zone& machineTimeZone()
{
    if (const auto* zone = zoneNamedByTz())
        return *zone;
    try {
        // The zone belongs to the date library's database, so a reference can be returned without
        // passing ownership.
        return *date::current_zone();
    } catch (const std::exception&) {
        return *date::locate_zone("UTC");
    }
}

std::string localDateTimeText(std::chrono::system_clock::time_point time, const date::time_zone& zone)
{
    // A tick of 100 ns is what makes %T print seven decimals. floor cuts instead of rounding:
    // 123456789 ns become 1234567 ticks.
    const date::zoned_time local(&zone, std::chrono::floor<HundredNanoseconds>(time));
    return fmt::format("{} {}", date::format("%FT%T%z", local), zone.name());
}

std::int64_t roundedUnixSeconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::round<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string runtimeText(const std::vector<std::pair<std::string, std::string>>& runtimes)
{
    if (runtimes.empty())
        return "No CRT runtime DLL loaded";
    std::string text;
    for (const auto& [path, version] : runtimes)
        text += fmt::format("DLL: {}\nVersion: {}\n\n", path, version);
    return text;
}

http::json::MachineInfo collectMachineInfo()
{
    const date::time_zone& zone = machineTimeZone();
    const auto now = std::chrono::system_clock::now();
    http::json::MachineInfo info;
    info.arch = architectureName(kernelMachine());
    info.cpu = processorBrand();
    info.ipAddress = util::getIpAddresses();
    info.localDateTime = localDateTimeText(now, zone);
    info.localDateTimeUnix_s = roundedUnixSeconds(now);
    info.machineName = shortHostName();
    info.os = "Linux";
    info.runtime = runtimeText(util::getLoadedRuntimes());
    info.totalMemory = util::getTotalMemoryText();
    return info;
}

} // namespace zl::abap
