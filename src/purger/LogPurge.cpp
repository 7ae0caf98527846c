#include "LogPurge.h"

#include "OpenFiles.h"
#include "PurgerLogger.h"
#include "config/ConfigModel.h"
#include "util/AgentDirectories.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "win/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zl::abap {

namespace fs = std::filesystem;
using std::chrono::system_clock;

LogFolders agentLogFolders(const config::G_Config& config)
{
    const fs::path userData = util::toNormalForm(config.settings.userdata);
    const fs::path appData = util::getSystemAppDataDir();
    return {{userData, util::getLogsDir(userData)}, {appData, util::getSystemLogsDir(appData)}};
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

namespace {

// The open-descriptor walk: every step below the log folder is taken relative to
// the descriptor of the folder above it, and never through a symbolic link, so a
// folder swapped for a link while the sweeper runs leads nowhere outside.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder the sweeper has no right to list or search.
class FolderUnreadable : public fs::filesystem_error {
public:
    using fs::filesystem_error::filesystem_error;
};

[[noreturn]] void throwErrno(const char* what, const fs::path& path)
{
    const std::error_code error(errno, std::generic_category());
    if (errno == EACCES || errno == EPERM)
        throw FolderUnreadable(what, path, error);
    throw fs::filesystem_error(what, path, error);
}

// The folders a purge could not finish, each named once in a warning: those it
// could not read, and those holding old files it could not delete.
class SkippedFolders {
public:
    explicit SkippedFolders(const util::ILogger& logger) : logger_(logger) {}

    void add(const FolderUnreadable& error)
    {
        if (folders_.insert(error.path1()).second)
            logger_.warn("Cannot purge the folder '{}': {}. It is skipped.", error.path1().string(),
                         error.code().message());
    }
    void addUndeletable(const fs::path& folder, const std::error_code& reason)
    {
        if (folders_.insert(folder).second)
            logger_.warn("Cannot delete old log files in the folder '{}': {}. They are kept.", folder.string(),
                         reason.message());
    }
    bool empty() const { return folders_.empty(); }

private:
    const util::ILogger& logger_;
    std::set<fs::path> folders_;
};

// The sub-folder `name` of `dirFd`; -1 when it is no longer a folder (gone, or
// replaced by a link or a file).
int openSubFolder(int dirFd, const char* name, const fs::path& shown)
{
    const int fd = ::openat(dirFd, name, kFolderFlags);
    if (fd < 0 && errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
        throwErrno("Cannot open a log folder", shown);
    return fd;
}

// The folder `relative` below `rootFd`, step by step; -1 when a step is not a folder.
int openFolderBelow(int rootFd, const fs::path& relative, const fs::path& shown)
{
    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throwErrno("Cannot duplicate a folder descriptor", shown);
    for (const fs::path& step : relative) {
        const platform::UniqueFd parent(fd);
        fd = openSubFolder(parent.get(), step.c_str(), shown);
        if (fd < 0)
            return -1;
    }
    return fd;
}

std::vector<std::string> entryNames(int dirFd, const fs::path& shown)
{
    const int listFd = ::openat(dirFd, ".", kFolderFlags);
    if (listFd < 0)
        throwErrno("Cannot list a log folder", shown);
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        throwErrno("Cannot list a log folder", shown);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The entry's own status (links not followed); nothing when it has gone meanwhile.
std::optional<struct stat> entryStatus(int dirFd, const std::string& name, int flags, const fs::path& shown)
{
    struct stat status {};
    if (::fstatat(dirFd, name.c_str(), &status, flags) == 0)
        return status;
    if (errno == ENOENT)
        return std::nullopt;
    throwErrno("Cannot read the status of a log folder entry", shown);
}

// Calls `visit(dirFd, name, relative path, own status)` for every entry below
// `dirFd`, parents before their contents; links are visited, never entered.
using EntryVisitor = std::function<void(int, const std::string&, const fs::path&, const struct stat&)>;

void walkEntries(int dirFd, const fs::path& relative, const fs::path& top, SkippedFolders& skipped,
                 const EntryVisitor& visit);

// The folder `name` below `dirFd` and everything in it; a folder that cannot be
// read is skipped, the walk goes on with its siblings.
void walkFolder(int dirFd, const std::string& name, const fs::path& relative, const fs::path& top,
                SkippedFolders& skipped, const EntryVisitor& visit)
{
    try {
        const int childFd = openSubFolder(dirFd, name.c_str(), top / relative);
        if (childFd < 0)
            return;
        const platform::UniqueFd child(childFd);
        walkEntries(child.get(), relative, top, skipped, visit);
    } catch (const FolderUnreadable& e) {
        skipped.add(e);
    }
}

void walkEntries(int dirFd, const fs::path& relative, const fs::path& top, SkippedFolders& skipped,
                 const EntryVisitor& visit)
{
    for (const std::string& name : entryNames(dirFd, top / relative)) {
        const fs::path entry = relative / name;
        const auto status = entryStatus(dirFd, name, AT_SYMLINK_NOFOLLOW, top / entry);
        if (!status)
            continue;
        visit(dirFd, name, entry, *status);
        if (S_ISDIR(status->st_mode))
            walkFolder(dirFd, name, entry, top, skipped, visit);
    }
}

void walk(int topFd, const fs::path& top, SkippedFolders& skipped, const EntryVisitor& visit)
{
    try {
        walkEntries(topFd, {}, top, skipped, visit);
    } catch (const FolderUnreadable& e) {
        skipped.add(e);
    }
}

system_clock::time_point lastWritten(const struct stat& status)
{
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(status.st_mtim.tv_sec) +
                                                                          nanoseconds(status.st_mtim.tv_nsec)));
}

// What a link points to; nothing when it is gone or lies where the sweeper may not look.
std::optional<struct stat> linkTargetStatus(int dirFd, const std::string& name, const fs::path& shown)
{
    try {
        return entryStatus(dirFd, name, 0, shown);
    } catch (const FolderUnreadable&) {
        return std::nullopt;
    }
}

void deleteOldFiles(int topFd, const fs::path& top, system_clock::time_point cutOff, SkippedFolders& skipped,
                    const util::ILogger& logger)
{
    const OpenFiles inUse = OpenFiles::snapshot();
    walk(topFd, top, skipped, [&](int dirFd, const std::string& name, const fs::path& relative,
                                  const struct stat& own) {
        // A link counts by what it points to, and only the link itself goes.
        std::optional<struct stat> status = own;
        if (S_ISLNK(own.st_mode))
            status = linkTargetStatus(dirFd, name, top / relative);
        if (!status || !S_ISREG(status->st_mode) || lastWritten(*status) >= cutOff)
            return;
        const fs::path shown = top / relative;
        logger.debug("Deleting log file: {}", shown.string());
        // A file in use stays, as Windows would refuse to delete it.
        if (inUse.holds(status->st_dev, status->st_ino) || ::unlinkat(dirFd, name.c_str(), 0) == 0 ||
            errno == ENOENT)
            return;
        const std::error_code reason(errno, std::generic_category());
        skipped.addUndeletable(shown.parent_path(), reason);
    });
}

void removeEmptyFolders(int topFd, const fs::path& top, SkippedFolders& skipped, const util::ILogger& logger)
{
    std::vector<fs::path> folders;
    walk(topFd, top, skipped, [&](int, const std::string&, const fs::path& relative, const struct stat& status) {
        if (S_ISDIR(status.st_mode))
            folders.push_back(relative);
    });
    std::ranges::stable_sort(folders, std::greater{},
                             [](const fs::path& p) { return std::distance(p.begin(), p.end()); });
    for (const fs::path& folder : folders) {
        const fs::path shown = top / folder;
        logger.debug("Trying to remove directory '{}' if empty.", shown.string());
        try {
            const int parentFd = openFolderBelow(topFd, folder.parent_path(), shown);
            if (parentFd < 0)
                continue;
            const platform::UniqueFd parent(parentFd);
            if (::unlinkat(parent.get(), folder.filename().c_str(), AT_REMOVEDIR) == 0)
                logger.debug("Successfully removed directory: '{}'", shown.string());
        } catch (const FolderUnreadable& e) {
            skipped.add(e);
        }
    }
}

bool deleteLogFilesBelow(int topFd, const fs::path& top, system_clock::time_point cutOff)
{
    const auto logger = purgerLogger();
    SkippedFolders skipped(*logger);
    deleteOldFiles(topFd, top, cutOff, skipped, *logger);
    removeEmptyFolders(topFd, top, skipped, *logger);
    return skipped.empty();
}

} // namespace

namespace {

// The log folder, opened step by step below its base without following a link;
// -1 when it is missing or not a folder.
int openLogFolder(const LogFolder& folder)
{
    const platform::UniqueFd baseFd(::open(folder.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseFd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return -1;
        throwErrno("Cannot open the folder of the log folder", folder.base);
    }
    int fd = ::fcntl(baseFd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throwErrno("Cannot duplicate a folder descriptor", folder.base);
    fs::path reached = folder.base;
    for (const fs::path& step : folder.logs.lexically_relative(folder.base)) {
        const platform::UniqueFd parent(fd);
        reached /= step;
        const auto status = entryStatus(parent.get(), step.string(), AT_SYMLINK_NOFOLLOW, reached);
        if (!status)
            return -1;
        if (S_ISLNK(status->st_mode))
            throw util::AgentException(fmt::format("The log folder '{}' is not purged: '{}' is a symbolic link",
                                                   folder.logs.string(), reached.string()));
        fd = openSubFolder(parent.get(), step.c_str(), reached);
        if (fd < 0)
            return -1;
    }
    return fd;
}

} // namespace

void refuseLinkedLogFolder(const LogFolder& folder) { const platform::UniqueFd checked(openLogFolder(folder)); }

bool purgeLogDirectories(std::span<const LogFolder> folders, int days)
{
    std::set<std::pair<dev_t, ino_t>> purged;
    std::exception_ptr failure;
    bool complete = true;
    for (const LogFolder& folder : folders) {
        try {
            const platform::UniqueFd top(openLogFolder(folder));
            if (top.get() < 0)
                continue;
            struct stat status {};
            if (::fstat(top.get(), &status) != 0)
                throwErrno("Cannot read the status of the log folder", folder.logs);
            if (!purged.emplace(status.st_dev, status.st_ino).second)
                continue;
            complete = deleteLogFilesBelow(top.get(), folder.logs, cutOffBefore(system_clock::now(), days)) &&
                       complete;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return complete;
}

bool purgeLogDirectory(const LogFolder& folder, int days) { return purgeLogDirectories({&folder, 1}, days); }

bool deleteLogFiles(const fs::path& dir, system_clock::time_point cutOff)
{
    const platform::UniqueFd top(::open(dir.c_str(), kFolderFlags));
    if (top.get() < 0)
        throwErrno("Cannot open the log folder", dir);
    return deleteLogFilesBelow(top.get(), dir, cutOff);
}

} // namespace zl::abap
