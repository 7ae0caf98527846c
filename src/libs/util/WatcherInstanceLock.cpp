/*
 * Turns an (action, pipeline) key into a name, the name into a lock file through the caller's
 * resolver, and one exclusive try on that file into an owned lock or an error. After a successful
 * take the process id goes into a neighbouring ".pid" file; after a refused one that file is read
 * back for the log line. The file lock alone decides who holds, so a missing or stale id changes a
 * message and not a result. Keys are used as given, so build actions share one lock only after
 * passing through watcherLockFor.
 */
#include "WatcherInstanceLock.h"

#include "win/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zl::abap::util {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPidFileMode = 0660; // the next holder may run under another agent account
constexpr std::size_t kMaxPidLine = 256;

// The ".pid" files live in a folder every agent account can write, so a planted link
// or FIFO must neither redirect the write nor block the reader.
constexpr int kPidOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Loops because write() may take only part of the text: if 3 of 5 bytes go out, the next turn
// sends the remaining 2. After false, part of the text may already be in the file.
bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Up to the first line feed, at most kMaxPidLine bytes. Throws std::system_error.
std::string readFirstLine(int fd, const fs::path& file)
{
    std::string line;
    char buffer[64];
    // The size is checked before each read, so short reads can overshoot: 250 bytes plus a chunk
    // of 64 gives 314, and the final substr cuts that to 256.
    while (line.size() < kMaxPidLine) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break; // a FIFO without a writer
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), fmt::format("Cannot read '{}'", file.string()));
        if (n == 0)
            break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        const auto end = chunk.find('\n');
        line.append(chunk.substr(0, end));
        if (end != std::string_view::npos)
            break;
    }
    return line.substr(0, kMaxPidLine);
}

bool allDecimalDigits(std::string_view text)
{
    // all_of is true for an empty range, so the emptiness test is what rejects an empty first
    // line. Signs, blanks and a carriage return fail as well.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string makeInstanceLockName(const WatcherInstanceLockKey& key)
{
    return fmt::format("{}_{}_{}", "ZL.ABAP.Watcher", key.action, key.pipeline);
}

fs::path pidDiagnosticsPath(const fs::path& lockFile)
{
    fs::path pidFile = lockFile;
    pidFile += ".pid";
    return pidFile;
}

std::expected<WatcherInstanceLock, WatcherInstanceLockError>
tryAcquireWatcherInstanceLock(const WatcherInstanceLockKey& key, gsl::not_null<std::shared_ptr<spdlog::logger>> logger,
                              const LockFileResolver& resolveLockFile)
{
    const std::string name = makeInstanceLockName(key);
    // Declared outside the try so that the handlers can log it; it is still empty there when the
    // resolver itself threw.
    fs::path lockFile;
    try {
        lockFile = resolveLockFile("watcher", name);
        logger->debug("Opening single-instance lock '{}' at '{}' for PID {}", name, lockFile.string(), ::getpid());
        FileLock lock(lockFile);
        if (!lock.tryLock(LockMode::Exclusive)) {
            const auto holder = tryReadHolderPidFromDiagnostics(lockFile, name, logger.get());
            const std::string suffix = holder ? fmt::format(" (last reported PID {})", *holder) : std::string();
            logger->error("Single-instance lock '{}' at '{}' is already held{}", name, lockFile.string(), suffix);
            return std::unexpected(WatcherInstanceLockError::HeldElsewhere);
        }
        // Only after the lock is won, so that a refused process never overwrites the holder's id.
        writeCurrentProcessId(pidDiagnosticsPath(lockFile), logger.get());
        logger->debug("Single-instance lock '{}' at '{}' acquired successfully for PID {}", name, lockFile.string(),
                      ::getpid());
        return WatcherInstanceLock(lockFile, std::move(lock));
    } catch (const fs::filesystem_error& e) {
        // The lock folder could not be made: a resolution failure, not a lock failure.
        logger->error("Failed to resolve single-instance lock '{}' at '{}': {}", name, lockFile.string(), e.what());
    } catch (const std::system_error& e) {
        // filesystem_error derives from system_error, so its handler has to stay ahead of this
        // one, or folder failures would be logged as lock failures.
        logger->error("Failed to initialize single-instance lock '{}' at '{}': error code {} ({})", name,
                      lockFile.string(), e.code().value(), e.what());
    } catch (const std::exception& e) {
        logger->error("Failed to resolve single-instance lock '{}' at '{}': {}", name, lockFile.string(), e.what());
    }
    return std::unexpected(WatcherInstanceLockError::CannotInitialize);
}

WatcherInstanceLockKey watcherLockFor(const WatcherInstanceLockKey& key)
{
    // Exact, case-sensitive match: "build_mods" keeps its own key. Both build actions map to one
    // name, so they exclude each other within a pipeline but not across pipelines.
    if (key.action == "INIT_BUILD_MAP" || key.action == "BUILD_MODS")
        return {"BUILD_MODE_EXCLUSIVE_ACTION", key.pipeline};
    return key;
}

bool isWatcherInstanceLockHeld(const WatcherInstanceLockKey& key, const std::shared_ptr<spdlog::logger>& logger,
                               const LockFileResolver& resolveLockFile) noexcept
{
    try {
        const std::string name = makeInstanceLockName(key);
        fs::path lockFile;
        try {
            lockFile = resolveLockFile("watcher", name);
            logger->debug("Probing single-instance lock '{}' at '{}'", name, lockFile.string());
            FileLock lock(lockFile);
            // The probe is itself the holder until unlock(), so the lock is given back before
            // anything is logged. The answer describes that moment only; a watcher may take the
            // lock right after.
            if (lock.tryLock(LockMode::Exclusive)) {
                lock.unlock();
                logger->debug("Single-instance lock '{}' is free", name);
                return false;
            }
            const auto holder = tryReadHolderPidFromDiagnostics(lockFile, name, logger);
            logger->debug("Single-instance lock '{}' at '{}' is still held{}", name, lockFile.string(),
                          holder ? fmt::format(" (last reported PID {})", *holder) : std::string());
        } catch (const fs::filesystem_error& e) {
            logger->error("Failed to probe single-instance lock '{}' at '{}': {}", name, lockFile.string(), e.what());
        } catch (const std::system_error& e) {
            // A file-lock failure: its errno and the system's text for it.
            logger->error("Failed to probe single-instance lock '{}' at '{}': error code {} ({})", name,
                          lockFile.string(), e.code().value(), e.code().message());
        } catch (const std::exception& e) {
            logger->error("Failed to probe single-instance lock '{}' at '{}': {}", name, lockFile.string(), e.what());
        }
    } catch (...) {
        // Logging itself failed: still counts as held.
    }
    return true;
}

std::optional<std::string> tryReadHolderPidFromDiagnostics(const fs::path& lockFile, const std::string& lockName,
                                                           const std::shared_ptr<spdlog::logger>& logger) noexcept
{
    try {
        const fs::path pidFile = pidDiagnosticsPath(lockFile);
        // A link fails to open and counts as a missing file; a directory opens, and the read then
        // throws.
        const platform::UniqueFd fd(::open(pidFile.c_str(), O_RDONLY | kPidOpenFlags));
        if (!fd.valid())
            return std::nullopt;
        std::string line = readFirstLine(fd.get(), pidFile);
        // Kept as text, so an id too long for an integer still passes, and no check is made that
        // such a process runs.
        if (allDecimalDigits(line))
            return line;
        logger->debug("Failed to parse single-instance PID diagnostics file '{}' for lock '{}': '{}'",
                      pidFile.string(), lockName, line);
    } catch (const std::exception& e) {
        logger->debug("Failed to read single-instance PID diagnostics for '{}' at '{}': {}", lockName,
                      lockFile.string(), e.what());
    }
    return std::nullopt;
}

// open() narrows the requested mode by the umask, so fchmod() sets it again on the open file.
void writeCurrentProcessId(const fs::path& pidFile, const std::shared_ptr<spdlog::logger>& logger) noexcept
{
    try {
        // Not O_TRUNC: the file is truncated only once it is known to be a regular file.
        const platform::UniqueFd fd(::open(pidFile.c_str(), O_WRONLY | O_CREAT | kPidOpenFlags, kPidFileMode));
        struct stat info {};
        // A FIFO that has a reader opens for writing, so the file type is checked too, on the open
        // descriptor and not by a second look at the path.
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            logger->warn("Failed to open single-instance PID diagnostics file '{}'", pidFile.string());
            return;
        }
        ::fchmod(fd.get(), kPidFileMode); // fails harmlessly on another account's file
        // Truncating first removes the rest of a longer old text. A reader that comes between the
        // two calls finds an empty file and reports no id.
        if (::ftruncate(fd.get(), 0) != 0 || !writeAll(fd.get(), fmt::format("{}\n", ::getpid())))
            logger->warn("Failed to write PID diagnostics to single-instance diagnostics file '{}'", pidFile.string());
    } catch (const std::exception&) {
        // Only the formatting of a log line can throw here; diagnostics never fail the lock.
    }
}

} // namespace zl::abap::util
