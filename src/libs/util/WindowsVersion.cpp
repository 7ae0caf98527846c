/*
 * Names the operating system and refuses one that is too old. Given a source, it matches the
 * product type and version against the ordered table, and a miss becomes an exception listing the
 * supported names. Without a source, the name comes from the os-release text and no version is
 * refused.
 */
#include "WindowsVersion.h"

#include "AgentExceptions.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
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

} // namespace

bool isWindowsVersionOrGreater(const WindowsVersionSource& source, std::uint32_t major, std::uint32_t minor,
                               std::uint32_t build, std::uint32_t servicePackMajor)
{
    const OsVersion version = source.osVersion();
    // The tuples compare from left to right, so the build counts only when major and minor are
    // equal. A higher build does not make up for a missing service pack.
    return std::tie(version.major, version.minor, version.build) >= std::tie(major, minor, build) &&
           source.servicePackMajor() >= servicePackMajor;
}

OsVersion getOsVersion(const WindowsVersionSource& source)
{
    return source.osVersion();
}

// Newer builds must stand first in the table: workstation build 22631 stops at Windows 11 (22000)
// although it also exceeds 18362, while 19045 falls through to the last row.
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

std::string prettyNameFromOsRelease(std::string_view text)
{
    constexpr std::string_view key = "PRETTY_NAME=";
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // On a last line without a line feed, `end` is the size of the text, and the cap keeps end
        // + 1 from passing it.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        // PRETTY_NAME="Debian GNU/Linux 12 (bookworm)": the quotes are optional.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
            line = line.substr(1, line.size() - 2);
        // An empty value does not end the search; a later PRETTY_NAME line can still give the
        // name.
        if (!line.empty())
            return std::string(line);
    }
    return {};
}

std::string requireSupportedWindowsVersion()
{
    std::ifstream in("/etc/os-release", std::ios::binary);
    // A file that cannot be opened reads as empty text, which ends in "Linux".
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = prettyNameFromOsRelease(text);
    return name.empty() ? std::string("Linux") : name;
}

} // namespace zl::abap::util
