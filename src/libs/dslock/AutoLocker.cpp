#include "AutoLocker.h"

#include "config/UserDataPaths.h"
#include "util/AgentExceptions.h"
#include "util/SystemInfo.h"
#include "util/TextConversion.h"
#include "win/Win32Error.h"

#include <optional>
#include <system_error>

namespace zl::abap::dslock {

namespace {

constexpr const wchar_t* releaseFailedText = L"AutoLocker::ReleaseMutex Failed. ";
constexpr std::string_view lockCategory = "dataset";

// Runs one operation on a lock file; its failure becomes the thread's last
// error (as the Windows calls leave it) and the answer `failed`.
template <typename T, typename Operation> T failureAsLastError(Operation operation, T failed)
{
    try {
        return operation();
    } catch (const std::system_error& e) { // std::filesystem::filesystem_error included
        platform::setLastErrorFromErrno(e.code().value());
        return failed;
    }
}

// Opens the named mutex: its lock file, on a descriptor of its own.
std::optional<util::FileLock> openNamedMutex(const _bstr_t& name)
{
    return failureAsLastError<std::optional<util::FileLock>>(
        [&] { return util::FileLock(util::getLockFilePath(lockCategory, util::toUtf8(name))); }, std::nullopt);
}

// A zero time-out wait on the named mutex. A failing wait counts like a held
// mutex: the attempt fails and the caller tries again later.
bool tryAcquire(util::FileLock& mutex)
{
    return failureAsLastError([&] { return mutex.tryLock(util::LockMode::Exclusive); }, false);
}

bool releaseMutex(util::FileLock& mutex)
{
    return failureAsLastError(
        [&] {
            mutex.unlock();
            return true;
        },
        false);
}

} // namespace

AutoLocker::AutoLocker(gsl::not_null<LockerParams*> params, gsl::not_null<util::ILogger*> logger,
                       const wchar_t* holder)
    : AutoLocker(params, logger, holder, Sleeper{})
{
}

AutoLocker::AutoLocker(gsl::not_null<LockerParams*> params, gsl::not_null<util::ILogger*> logger,
                       const wchar_t* holder, Sleeper sleeper)
    : params_(params), kind_(params->kind), logger_(logger->shared_from_this()), holder_(holder),
      sleeper_(std::move(sleeper))
{
    switch (kind_) {
    case tablesToIgnoreLockKind:
        waitLockSimpleData(L"TablesToIgnore");
        break;
    default:
        throw srvutil::SrvException(L"Unknown lock type used in " + holder_);
    }
}

AutoLocker::~AutoLocker()
{
    try {
        if (locked_)
            releaseAll();
    } catch (...) {
        // Releasing only logs; a failing log write must not leave the destructor.
    }
    closeHeld();
}

void AutoLocker::waitLockSimpleData(const _bstr_t& data)
{
    names_.push_back(L"Tavren_" + data + params_->name);
    for (;;) {
        locked_ = tryLockAll();
        if (locked_)
            return;
        logger_->checkForAbort();
        sleeper_.sleep(retryInterval);
    }
}

bool AutoLocker::tryLockAll()
{
    closeHeld();
    const auto giveUp = [this] {
        releaseAll();
        closeHeld();
        return false;
    };
    for (const auto& name : names_) {
        auto mutex = openNamedMutex(name);
        if (!mutex) {
            logError(L"CreateMutex failed ", name);
            return giveUp();
        }
        if (!tryAcquire(*mutex)) {
            mutex.reset();
            return giveUp();
        }
        held_.push_back(std::move(*mutex));
    }
    return true;
}

void AutoLocker::releaseAll()
{
    for (auto& mutex : held_)
        if (!releaseMutex(mutex))
            logError(releaseFailedText, _bstr_t(L""));
}

void AutoLocker::logError(const wchar_t* text, const _bstr_t& name)
{
    const DWORD error = GetLastError();
    logger_->debug(L"ERROR in Kestrovan: {}|{} {} {} {}", params_->logTag1, params_->logTag2, text ? text : L"", name,
                   util::formatSystemMessage(error));
}

void AutoLocker::closeHeld() noexcept { held_.clear(); }

} // namespace zl::abap::dslock
