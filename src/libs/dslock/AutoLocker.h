#pragma once
// A scoped cross-process lock of a named set of data. The constructor waits
// until the lock is held; the destructor releases it. Processes and threads
// exclude each other alike: every AutoLocker opens the named lock on its own.
#include "util/FileLock.h"
#include "util/ILogger.h"
#include "util/Sleeper.h"
#include "win/Bstr.h"

#include <chrono>
#include <gsl/pointers>
#include <memory>
#include <vector>

namespace zl::abap::dslock {

// The data set kind of the tables-to-ignore data of one SAP destination.
inline constexpr int tablesToIgnoreLockKind = 27;

// Filled by the caller; must outlive the AutoLocker.
struct LockerParams {
    int kind = 0;
    _bstr_t name;    // reference name, e.g. the SAP destination
    _bstr_t logTag1; // first tag of the error log line
    _bstr_t logTag2; // second tag of the error log line
};

using Sleeper = util::Sleeper;

class AutoLocker {
public:
    static constexpr std::chrono::milliseconds retryInterval{2000};

    // Returns only with the lock held, or throws: SrvException for a kind this
    // lock does not serve, the exception of the logger's checkForAbort while
    // waiting, std::bad_weak_ptr for a logger that no shared_ptr owns.
    AutoLocker(gsl::not_null<LockerParams*> params, gsl::not_null<util::ILogger*> logger, const wchar_t* holder);
    // The same with the wait between attempts going through `sleeper`.
    AutoLocker(gsl::not_null<LockerParams*> params, gsl::not_null<util::ILogger*> logger, const wchar_t* holder,
               Sleeper sleeper);
    ~AutoLocker();

    AutoLocker(const AutoLocker&) = delete;
    AutoLocker& operator=(const AutoLocker&) = delete;

    // Waits, however long it takes, for the lock of one named data set.
    void waitLockSimpleData(const _bstr_t& data);
    // One attempt to take every collected name; all or nothing.
    bool tryLockAll();
    // Releases every held lock; failures are logged.
    void releaseAll();
    // Logs the last error's system text with the tags of the parameters.
    void logError(const wchar_t* text, const _bstr_t& name);

    bool isLocked() const noexcept { return locked_; }

private:
    void closeHeld() noexcept;

    LockerParams* params_;
    int kind_;
    std::shared_ptr<util::ILogger> logger_;
    bool locked_ = false;
    // The named mutexes are lock files, one open descriptor per AutoLocker.
    std::vector<util::FileLock> held_;
    std::vector<_bstr_t> names_;
    _bstr_t holder_;
    Sleeper sleeper_;
};

} // namespace zl::abap::dslock
