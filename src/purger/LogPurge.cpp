#include "LogPurge.h"

#include "OpenFiles.h"
#include "PurgerLogger.h"
#include "config/ConfigExceptions.h"
#include "config/ConfigModel.h"
#include "util/AgentDirectories.h"
#include "util/ILogger.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

namespace zl::abap {

namespace fs = std::filesystem;
using std::chrono::system_clock;

LogFolders agentLogFolders(const config::G_Config& config)
{
    if (config.settings.userdata.empty())
        throw config::ConfigException("[settings] userdata is empty");
    return {util::getLogsDir(util::toNormalForm(config.settings.userdata)),
            util::getSystemLogsDir(util::getSystemAppDataDir())};
}

system_clock::time_point cutOffBefore(system_clock::time_point now, int days)
{
    using std::chrono::seconds;
    // Whole seconds cannot overflow here, whatever `days`; the clock's ticks can.
    const seconds span{std::int64_t{days} * 86400};
    const seconds nowSeconds = std::chrono::floor<seconds>(now.time_since_epoch());
    const seconds earliest = std::chrono::ceil<seconds>(system_clock::duration::min());
    const seconds latest = std::chrono::floor<seconds>(system_clock::duration::max());
    if (nowSeconds - span <= earliest)
        return system_clock::time_point::min();
    if (nowSeconds - span >= latest)
        return system_clock::time_point::max();
    return now - span;
}

void purgeLogDirectory(const fs::path& dir, int days)
{
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (status.type() == fs::file_type::not_found)
        return;
    if (ec)
        throw fs::filesystem_error("Cannot read the status of the log folder", dir, ec);
    if (fs::is_directory(status))
        deleteLogFiles(dir, cutOffBefore(system_clock::now(), days));
}

namespace {

// The entry's status with links followed; nothing when the entry has gone meanwhile.
std::optional<fs::file_status> statusOfExisting(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return std::nullopt;
    if (ec)
        throw fs::filesystem_error("Cannot read the status of a log folder entry", path, ec);
    return status;
}

// A time that cannot be read counts as older than any cut-off.
bool writtenBefore(const fs::path& path, system_clock::time_point cutOff)
{
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    return ec || std::chrono::file_clock::to_sys(written) < cutOff;
}

void deleteOldFiles(const fs::path& dir, system_clock::time_point cutOff, const util::ILogger& logger)
{
    const OpenFiles inUse = OpenFiles::snapshot();
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        const fs::path& path = it->path();
        const bool old = writtenBefore(path, cutOff);
        const auto status = statusOfExisting(path);
        if (!status || !fs::is_regular_file(*status) || !old)
            continue;
        logger.debug("Deleting log file: {}", path.string());
        // A file in use stays, as Windows would refuse to delete it.
        std::error_code ignored;
        if (!inUse.holds(path))
            fs::remove(path, ignored);
    }
}

void removeEmptyFolders(const fs::path& dir, const util::ILogger& logger)
{
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        const auto status = statusOfExisting(it->path());
        if (status && fs::is_directory(*status))
            folders.push_back(it->path());
    }
    std::ranges::sort(folders, std::greater{}, [](const fs::path& p) { return std::distance(p.begin(), p.end()); });
    for (const fs::path& folder : folders) {
        logger.debug("Trying to remove directory '{}' if empty.", folder.string());
        std::error_code ec;
        fs::remove(folder, ec);
        if (!ec)
            logger.debug("Successfully removed directory: '{}'", folder.string());
    }
}

} // namespace

void deleteLogFiles(const fs::path& dir, system_clock::time_point cutOff)
{
    const auto logger = purgerLogger();
    deleteOldFiles(dir, cutOff, *logger);
    removeEmptyFolders(dir, *logger);
}

} // namespace zl::abap
