/*
 * Builds the named lock on one FileLock: a wait locks the file and hands out a Holder, and the end
 * of that Holder calls back into DoneReading or DoneWriting to unlock. A std::system_error from
 * the lock goes through throwLockFailure, which adds the lock's name, file, mode and operation,
 * while a wait that merely runs out of time gets its own text in timedLock. Trace lines stand
 * around each operation, so a start without its end marks a wait that is still running or has
 * failed.
 */
#include "SingleWriterMultipleReaderGuard.h"

#include "TextConversion.h"

#include <fmt/format.h>
#include <gsl/assert>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace zl::abap::util {

namespace {

const char* modeWord(LockMode mode) { return mode == LockMode::Exclusive ? "write" : "read"; }

// Called from the initialiser list, so that a null logger is stopped before the lock file is
// resolved or opened.
std::shared_ptr<ILogger> requireLogger(std::shared_ptr<ILogger> logger)
{
    Expects(logger != nullptr);
    return logger;
}

} // namespace

// The source keeps a null guard, so its destructor releases nothing and the hold ends once.
SingleWriterMultipleReaderGuard::Holder::Holder(Holder&& other) noexcept
    : guard_(std::exchange(other.guard_, nullptr)), mode_(other.mode_)
{
}

SingleWriterMultipleReaderGuard::Holder& SingleWriterMultipleReaderGuard::Holder::operator=(Holder&& other) noexcept
{
    // Without this test a self-assignment would release the lock and leave the holder empty.
    if (this != &other) {
        // The hold being replaced must end first, or nothing would be left to release it.
        finish();
        guard_ = std::exchange(other.guard_, nullptr);
        mode_ = other.mode_;
    }
    return *this;
}

SingleWriterMultipleReaderGuard::Holder::~Holder() { finish(); }

void SingleWriterMultipleReaderGuard::Holder::finish() noexcept
{
    // Cleared before unlocking, so a second call finds null and returns, even when the first
    // unlock failed.
    auto* guard = std::exchange(guard_, nullptr);
    if (guard == nullptr)
        return;
    try {
        if (mode_ == LockMode::Exclusive)
            guard->DoneWriting();
        else
            guard->DoneReading();
    } catch (const std::exception& e) {
        // A destructor cannot hand the failure back; the process drops the lock when it
        // closes the file at the latest.
        try {
            // Logging may throw as well, and an exception leaving this noexcept function would end
            // the process, so the inner catch drops it.
            guard->logger_->error("{}", e.what());
        } catch (...) {
        }
    }
}

// Members are initialised in the order the class declares them, and that order matters: lockFile_
// is computed from name_, and openLockFile() reads both. The resolver runs outside the try block
// of openLockFile(), so its errors keep their type.
SingleWriterMultipleReaderGuard::SingleWriterMultipleReaderGuard(std::wstring name, std::shared_ptr<ILogger> logger,
                                                                 const LockFileResolver& resolveLockFile,
                                                                 LockPolling polling)
    : name_(std::move(name)), logger_(requireLogger(std::move(logger))),
      lockFile_(resolveLockFile("interprocess", toUtf8(name_))), lock_(openLockFile()), polling_(std::move(polling))
{
    logger_->debug(L"SWMRG initialized. Lock: '{}'. File: '{}'", name_, lockFile_.wstring());
}

// Runs while the guard is still being constructed: polling_ does not exist yet and must not be
// used here.
FileLock SingleWriterMultipleReaderGuard::openLockFile() const
{
    try {
        return FileLock(lockFile_);
    } catch (const std::system_error& e) {
        throwLockFailure("init", "open", std::chrono::milliseconds(0), e);
    }
}

SingleWriterMultipleReaderGuard::Holder SingleWriterMultipleReaderGuard::WaitToRead(std::chrono::milliseconds timeout)
{
    Log(L"WaitToRead -- start");
    timedLock(LockMode::Shared, timeout);
    Log(L"WaitToRead -- end");
    // Made only after the lock is taken, so a timeout or failure, which leaves by exception, has
    // no hold to release.
    return Holder(*this, LockMode::Shared);
}

SingleWriterMultipleReaderGuard::Holder SingleWriterMultipleReaderGuard::WaitToWrite(std::chrono::milliseconds timeout)
{
    Log(L"WaitToWrite -- start");
    timedLock(LockMode::Exclusive, timeout);
    Log(L"WaitToWrite -- end");
    return Holder(*this, LockMode::Exclusive);
}

void SingleWriterMultipleReaderGuard::DoneReading()
{
    Log(L"DoneReading -- start");
    unlock(LockMode::Shared);
    Log(L"DoneReading -- end");
}

void SingleWriterMultipleReaderGuard::DoneWriting()
{
    Log(L"DoneWriting -- start");
    unlock(LockMode::Exclusive);
    Log(L"DoneWriting -- end");
}

void SingleWriterMultipleReaderGuard::Log(const wchar_t* text) const
{
    logger_->trace(L"pid/tid: {}/{} -- {} ({})", ::getpid(), ::gettid(), text, name_);
}

void SingleWriterMultipleReaderGuard::timedLock(LockMode mode, std::chrono::milliseconds timeout)
{
    bool locked = false;
    try {
        // False means that the time ran out; an error of the lock itself arrives as an exception
        // and gets the other message.
        locked = lock_.tryLockFor(mode, timeout, polling_);
    } catch (const std::system_error& e) {
        throwLockFailure(modeWord(mode), mode == LockMode::Exclusive ? "timed_lock" : "timed_lock_sharable", timeout,
                         e);
    }
    if (!locked)
        throw std::runtime_error(fmt::format("Timeout waiting for interprocess {} lock. Lock: '{}'. File: '{}'. "
                                             "Timeout: {}ms.",
                                             modeWord(mode), toUtf8(name_), lockFile_.string(), timeout.count()));
}

// The mode only selects the words of the error text; the unlock call is the same for readers and
// writers.
void SingleWriterMultipleReaderGuard::unlock(LockMode mode)
{
    try {
        lock_.unlock();
    } catch (const std::system_error& e) {
        throwLockFailure(modeWord(mode), mode == LockMode::Exclusive ? "unlock" : "unlock_sharable",
                         std::chrono::milliseconds(0), e);
    }
}

// Operations that do not wait, opening and unlocking, pass a timeout of 0.
void SingleWriterMultipleReaderGuard::throwLockFailure(const char* mode, const char* operation,
                                                       std::chrono::milliseconds timeout,
                                                       const std::system_error& error) const
{
    throw std::runtime_error(fmt::format("Interprocess lock failure. Lock: '{}'. File: '{}'. Mode: {}. Op: {}. "
                                         "Timeout: {}ms. Error code: {}. Message: {}",
                                         toUtf8(name_), lockFile_.string(), mode, operation, timeout.count(),
                                         error.code().value(), error.what()));
}

} // namespace zl::abap::util
