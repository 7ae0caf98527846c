/*
 * Gathers facts about the process and its host for diagnostics, and turns Win32 codes into text or
 * exceptions. On the error side, formatSystemMessage supplies the text for both the thrown and the
 * returned forms. raiseLastWin32Error and formatLastError read the thread's last error, so they
 * must run directly after the call that failed, before anything else can change it. The fact
 * getters report failure in different ways: by an error value, an exception, a message in place of
 * the figure, or a shorter or empty list.
 */
#include "SystemInfo.h"

#include "AgentExceptions.h"
#include "PE32Util.h"
#include "TextConversion.h"
#include "win/CodePage.h"
#include "win/MemoryResource.h"
#include "win/Win32Error.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <link.h>
#include <optional>

namespace zl::abap::util {
namespace {

// The runtime libraries looked for, in this order.
constexpr const char* runtimeLibraries[] = {"libc.so.6", "libstdc++.so.6", "libgcc_s.so.1"};

// Longest value getenv_s accepts, its terminator excluded.
constexpr std::size_t kMaxEnvValue = 32767 - 1;
// _wcserror_s / strerror_s buffers of the C runtime.
constexpr std::size_t kMaxErrnoText = 255;

// The returned pointer is used, not `buffer`: the GNU strerror_r may answer with a static string
// and leave the buffer untouched. Text longer than `maxLength` is cut to that many bytes.
std::string errnoText(int err, std::size_t maxLength)
{
    char buffer[512];
    std::string text = ::strerror_r(err, buffer, sizeof buffer);
    if (text.size() > maxLength)
        text.resize(maxLength);
    return text;
}

// The full paths of the loaded shared objects.
std::vector<std::filesystem::path> loadedObjects()
{
    std::vector<std::filesystem::path> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            // The main program is reported with an empty name, so it is skipped and only named
            // objects are collected.
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::filesystem::path>*>(out)->emplace_back(info->dlpi_name);
            // A value other than zero would end the walk at this object.
            return 0;
        },
        &paths);
    return paths;
}

// The addresses of the local host name, for one family or (none given) all.
std::vector<std::string> resolveHostAddresses(AddressFamily wanted)
{
    // Without a family the resolver is asked for every one; only IPv4 narrows the query.
    const std::optional<boost::asio::ip::tcp> family =
        wanted == AddressFamily::IPv4 ? std::optional(boost::asio::ip::tcp::v4()) : std::nullopt;
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    // The error_code overloads keep a host without a usable name or address from throwing: both
    // failures end in an empty list.
    const std::string host = boost::asio::ip::host_name(ec);
    if (ec)
        return {};
    const auto results = family ? resolver.resolve(*family, host, "", ec) : resolver.resolve(host, "", ec);
    std::vector<std::string> addresses;
    if (ec)
        return addresses;
    for (const auto& entry : results)
        addresses.push_back(entry.endpoint().address().to_string());
    return addresses;
}

} // namespace

// A null `text` is printed as empty. The source location is taken here, so the exception names
// this file and not the caller's. Code 123 ends the message with "err=123 (0x7b)".
void RaiseWin32Error(unsigned long code, const wchar_t* text)
{
    throw Win32Exception(fmt::format(L"{} -- {} err={} (0x{:x})", text ? text : L"", formatSystemMessage(code),
                                     code, code),
                         std::source_location::current());
}

// Returns normally when the last error is zero, so callers must be able to go on after it.
void raiseLastWin32Error(const wchar_t* text)
{
    if (const DWORD code = GetLastError(); code != 0)
        RaiseWin32Error(code, text);
}

std::wstring formatSystemMessage(unsigned long code)
{
    // unsigned long can be wider than the 32 bits of a DWORD. Without the check 0x100000005 would
    // be cut to 5 and get the text of an unrelated error.
    return code > 0xFFFFFFFFul ? std::wstring() : platform::systemMessageText(static_cast<DWORD>(code));
}

std::wstring formatLastError() { return formatSystemMessage(GetLastError()); }

std::expected<std::string, std::string> getEnvVariable(const char* name)
{
    // Neither getenv nor the formatting below may be given a null pointer, so this case is
    // answered first, with an empty name in the message.
    if (name == nullptr)
        return std::unexpected(fmt::format("Failed to get environment variable '{}': {}", "",
                                           errnoText(EINVAL, kMaxErrnoText)));
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::unexpected(fmt::format("Env variable '{}' is not set", name));
    // A value of 32766 bytes still passes; one of 32767 is refused as out of range, not shortened.
    if (std::strlen(value) > kMaxEnvValue)
        return std::unexpected(fmt::format("Failed to get environment variable '{}': {}", name,
                                           errnoText(ERANGE, kMaxErrnoText)));
    return std::string(value);
}

// The result follows the order of runtimeLibraries, not the load order. A library that is not
// loaded, or whose file version cannot be read, is left out.
std::vector<std::pair<std::string, std::string>> getLoadedRuntimes()
{
    const auto objects = loadedObjects();
    std::vector<std::pair<std::string, std::string>> runtimes;
    for (const char* library : runtimeLibraries) {
        // Only the file name is compared, so the directory does not matter, but it must match
        // exactly: "libstdc++.so.6.0.30" would not be found.
        const auto found = std::find_if(objects.begin(), objects.end(),
                                        [&](const auto& path) { return path.filename() == library; });
        if (found == objects.end())
            continue;
        if (const auto version = getFileVersion(*found))
            runtimes.emplace_back(library, version->text());
    }
    return runtimes;
}

std::string getAnsiCodePageInfo()
{
    const unsigned codePage = GetACP();
    const auto name = platform::codePageName(codePage);
    // This returns when the last error is zero, which is why the name below still needs a
    // fallback.
    if (!name)
        raiseLastWin32Error(L"Failed to retrieve ANSI Code Page information.");
    return fmt::format("{} ({})", name.value_or(""), codePage);
}

std::string formatTotalMemoryText(unsigned long long bytes)
{
    // The divisor is 2^30, so 17179869184 bytes give "16.00 GB".
    return fmt::format("{:.2f} GB ({} bytes)", static_cast<double>(bytes) / 1073741824.0, bytes);
}

std::string getTotalMemoryText()
{
    const auto bytes = platform::physicalMemoryBytes();
    return bytes ? formatTotalMemoryText(*bytes) : toUtf8(formatLastError());
}

std::vector<std::string> getIpAddresses() { return getIpAddresses(resolveHostAddresses); }

// Asks for all families first and then for IPv4, keeping the first occurrence of each address.
// Passes of {a, b, b} and {b, c} give a, b, c. A resolver that returns nothing for one pass does
// not stop the other.
std::vector<std::string> getIpAddresses(const HostAddressResolver& resolve)
{
    std::vector<std::string> addresses;
    for (const AddressFamily family : {AddressFamily::Any, AddressFamily::IPv4})
        for (auto& address : resolve(family))
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(std::move(address));
    return addresses;
}

// A query without an answer counts as not low, so it cannot make checkLowMemory throw.
bool isLowMemorySignalled() { return platform::LowMemoryNotification::instance().query().value_or(false); }

void checkLowMemory()
{
    if (isLowMemorySignalled())
        throw LowMemoryException();
}

} // namespace zl::abap::util
