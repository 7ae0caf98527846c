#pragma once
// Test support: tells when some process waits for a flock on a file, from the
// blocked requests ("->") that /proc/locks lists with the file's inode.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace zl::abap::testing {

inline bool someoneWaitsForLock(const std::filesystem::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return false;
    const std::string inodeSuffix = ":" + std::to_string(info.st_ino);
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field)
            if (field.size() > inodeSuffix.size() && field.ends_with(inodeSuffix) && field.find(':') < field.size() - inodeSuffix.size())
                return true;
    }
    return false;
}

// Polls until a waiter shows up; false after `limit`.
inline bool waitUntilSomeoneWaitsForLock(const std::filesystem::path& file,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (someoneWaitsForLock(file))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace zl::abap::testing
