#include "WindowsVersion.h"

#include "AgentExceptions.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <tuple>

namespace zl::abap::util {

namespace {

std::string supportedList()
{
    std::string list;
    for (const auto& row : supportedWindowsVersions)
        list += (list.empty() ? "" : ", ") + std::string(row.name);
    return list;
}

// PRETTY_NAME="Debian GNU/Linux 12 (bookworm)": the quotes are optional.
std::string prettyOsName(const std::filesystem::path& osRelease)
{
    std::ifstream in(osRelease);
    constexpr std::string_view key = "PRETTY_NAME=";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key))
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty())
            return value;
    }
    return "Linux";
}

} // namespace

bool isWindowsVersionOrGreater(const WindowsVersionSource& source, std::uint32_t major, std::uint32_t minor,
                               std::uint32_t build, std::uint32_t servicePackMajor)
{
    const OsVersion version = source.osVersion();
    return std::tie(version.major, version.minor, version.build) >= std::tie(major, minor, build) &&
           source.servicePackMajor() >= servicePackMajor;
}

OsVersion getOsVersion(const WindowsVersionSource& source)
{
    return source.osVersion();
}

std::string_view detectSupportedWindowsVersion(const WindowsVersionSource& source)
{
    for (const auto& row : supportedWindowsVersions) {
        if (source.isWorkstation() != row.workstation)
            continue;
        if (isWindowsVersionOrGreater(source, row.minimum.major, row.minimum.minor, row.minimum.build, 0))
            return row.name;
    }
    return {};
}

std::string requireSupportedWindowsVersion(const WindowsVersionSource& source)
{
    const auto name = detectSupportedWindowsVersion(source);
    if (!name.empty())
        return std::string(name);
    const OsVersion version = getOsVersion(source);
    throw AgentException(fmt::format("Unsupported Windows version. Detected: "
                                     "Windows {}.{} build {}; supported: {}",
                                     version.major, version.minor, version.build, supportedList()));
}

std::string requireSupportedWindowsVersion()
{
    return prettyOsName("/etc/os-release");
}

} // namespace zl::abap::util
