/*
 * Reads the process list and the memory counters of one process from text files under /proc. The
 * listing treats each entry with a positive number as its name as a process and opens its status
 * file for the program name; the memory query scans the same file for two counters. Nothing is
 * cached, and a process can end between any two steps, so a missing file is an ordinary outcome.
 */
#include "Processes.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace zl::platform {
namespace {

// from_chars stops at the first character that is no digit, so the end check is what refuses
// "12ab"; a name like "self" already fails to parse.
std::optional<pid_t> parsePid(std::string_view text)
{
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc{} || end != text.data() + text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

std::string statusPath(pid_t pid) { return "/proc/" + std::to_string(pid) + "/status"; }

} // namespace

std::optional<std::vector<ProcessEntry>> listProcesses()
{
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec)
        return std::nullopt;
    std::vector<ProcessEntry> processes;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A failure partway ends the listing but keeps the entries found so far.
        if (ec)
            break;
        const auto pid = parsePid(it->path().filename().native());
        if (!pid)
            continue;
        std::ifstream status(statusPath(*pid));
        std::string line;
        // The first line is "Name:\t<name>"; a process that ended meanwhile is skipped.
        if (std::getline(status, line) && line.starts_with("Name:")) {
            // 5 is the length of "Name:"; a line with nothing after it gives an empty name.
            const auto start = line.find_first_not_of(" \t", 5);
            processes.push_back({*pid, start == std::string::npos ? std::string() : line.substr(start)});
        }
    }
    return processes;
}

std::optional<ProcessMemoryCounters> readProcessMemory(pid_t pid)
{
    std::ifstream status(statusPath(pid));
    if (!status)
        return std::nullopt;
    std::optional<std::uint64_t> rss, peak;
    std::string line;
    while (std::getline(status, line)) {
        const bool isRss = line.starts_with("VmRSS:");
        if (!isRss && !line.starts_with("VmHWM:"))
            continue;
        const auto start = line.find_first_not_of(" \t", 6);
        if (start == std::string::npos)
            continue;
        std::uint64_t kib = 0;
        // Parsing stops at the blank before the unit, so "1234 kB" gives 1234, stored as 1263616
        // bytes.
        const auto [end, ec] = std::from_chars(line.data() + start, line.data() + line.size(), kib);
        if (ec == std::errc{})
            (isRss ? rss : peak) = kib * 1024;
    }
    // Kernel threads have no memory counters.
    if (!rss || !peak)
        return std::nullopt;
    return ProcessMemoryCounters{*rss, *peak};
}

} // namespace zl::platform
