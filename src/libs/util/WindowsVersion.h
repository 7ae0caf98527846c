#pragma once
// The gate on the operating system version that the administration program
// passes before it does anything. The version questions go to a source, so the
// table and its messages can be exercised with any version.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zl::abap::util {

struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
};

// What the version queries of the system answer.
class WindowsVersionSource {
public:
    virtual ~WindowsVersionSource() = default;
    // The product-type test "is a workstation" (a domain controller is a server).
    virtual bool isWorkstation() const = 0;
    // The version the system reports (all zero when it cannot tell).
    virtual OsVersion osVersion() const = 0;
    // A service pack major version (0 everywhere the agent runs).
    virtual std::uint32_t servicePackMajor() const { return 0; }
};

struct SupportedWindowsVersion {
    std::string_view name;
    bool workstation;
    OsVersion minimum;
};

// Tested in this order; the first row that matches names the system.
inline constexpr std::array<SupportedWindowsVersion, 4> supportedWindowsVersions{{
    {"Windows Server 2025", false, {10, 0, 26100}},
    {"Windows Server 2022", false, {10, 0, 20348}},
    {"Windows 11", true, {10, 0, 22000}},
    {"Windows 10 version 1903", true, {10, 0, 18362}},
}};

// The reported version is at least major.minor.build with at least that service
// pack.
bool isWindowsVersionOrGreater(const WindowsVersionSource& source, std::uint32_t major, std::uint32_t minor,
                               std::uint32_t build, std::uint32_t servicePackMajor);
OsVersion getOsVersion(const WindowsVersionSource& source);

// The first matching row's name; empty when none matches.
std::string_view detectSupportedWindowsVersion(const WindowsVersionSource& source);

// The detected name; AgentException "Unsupported Windows version. Detected:
// Windows
// {}.{} build {}; supported: {}" when no row matches.
std::string requireSupportedWindowsVersion(const WindowsVersionSource& source);

// PRETTY_NAME of an os-release text, its quotes removed; empty when it has none.
std::string prettyNameFromOsRelease(std::string_view text);

// The running system. Linux is supported as it stands: named by PRETTY_NAME of
// /etc/os-release ("Linux" when that file does not name it).
std::string requireSupportedWindowsVersion();

} // namespace zl::abap::util
