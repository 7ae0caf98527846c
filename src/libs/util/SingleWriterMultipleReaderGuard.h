#pragma once
// A named reader/writer lock between processes: any number of readers or one
// writer, over one lock file locked shared or exclusively, every wait bounded by a
// timeout. Two guards of one name exclude each other even inside one process,
// since each holds its own open file.
#include "AgentDirectories.h"
#include "FileLock.h"
#include "ILogger.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace zl::abap::util {

class SingleWriterMultipleReaderGuard {
public:
    // Ends a read or write hold when destroyed (DoneReading / DoneWriting). An unlock
    // that fails then is logged at error level, never thrown. The guard must outlive it.
    class Holder {
    public:
        Holder(Holder&& other) noexcept;
        Holder& operator=(Holder&& other) noexcept;
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder();

    private:
        friend class SingleWriterMultipleReaderGuard;
        Holder(SingleWriterMultipleReaderGuard& guard, LockMode mode) : guard_(&guard), mode_(mode) {}
        void finish() noexcept;

        SingleWriterMultipleReaderGuard* guard_;
        LockMode mode_;
    };

    // The lock file is resolveLockFile("interprocess", UTF-8 name); its errors propagate.
    // A lock file that cannot be opened throws std::runtime_error "Interprocess lock
    // failure. ..." (mode init, operation open). An empty logger ends the process.
    SingleWriterMultipleReaderGuard(std::wstring name, std::shared_ptr<ILogger> logger,
                                    const LockFileResolver& resolveLockFile, LockPolling polling = {});
    SingleWriterMultipleReaderGuard(const SingleWriterMultipleReaderGuard&) = delete;
    SingleWriterMultipleReaderGuard& operator=(const SingleWriterMultipleReaderGuard&) = delete;

    // Wait at most `timeout` (milliseconds::max() waits for good); a lock not taken by
    // then throws std::runtime_error "Timeout waiting for interprocess ... lock. ...",
    // any other lock failure "Interprocess lock failure. ...".
    [[nodiscard]] Holder WaitToRead(std::chrono::milliseconds timeout);
    [[nodiscard]] Holder WaitToWrite(std::chrono::milliseconds timeout);
    void DoneReading();
    void DoneWriting();

    // Trace line "pid/tid: <pid>/<tid> -- <text> (<name>)".
    void Log(const wchar_t* text) const;

    const std::filesystem::path& lockFile() const noexcept { return lockFile_; }

private:
    FileLock openLockFile() const;
    void timedLock(LockMode mode, std::chrono::milliseconds timeout);
    void unlock(LockMode mode);
    [[noreturn]] void throwLockFailure(const char* mode, const char* operation, std::chrono::milliseconds timeout,
                                       const std::system_error& error) const;

    std::wstring name_;
    std::shared_ptr<ILogger> logger_;
    std::filesystem::path lockFile_;
    FileLock lock_;
    LockPolling polling_;
};

} // namespace zl::abap::util
