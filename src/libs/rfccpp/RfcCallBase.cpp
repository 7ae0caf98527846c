#include "rfccpp/RfcCallBase.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcConn.h"
#include "util/AgentExceptions.h"
#include "util/SystemInfo.h"
#include "util/TextConversion.h"
#include "win/WinTypes.h"

#include <cwchar>
#include <fmt/chrono.h>
#include <gsl/assert>
#include <spdlog/spdlog.h>

namespace zl::abap::rfccpp {

RfcCallBase::RfcCallBase(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
    : connection_(connection), logger_(std::move(logger).get())
{
    if (!connection_)
        throw R3LibException(L"RfcCallbase: null pRfcConn");
}

RfcCallBase::~RfcCallBase()
{
    releaseFunction();
    RFC_ERROR_INFO error{};
    if (!!handleFunctionName_)
        RfcRemoveFunctionDesc(nullptr, handleFunctionName_, &error);
    if (storedStructure)
        RfcDestroyStructure(storedStructure, &error);
}

void RfcCallBase::releaseFunction()
{
    tables_.clear();
    if (function_) {
        RFC_ERROR_INFO error{};
        RfcDestroyFunction(function_, &error);
        function_ = nullptr;
    }
}

void RfcCallBase::setFunctionName(const wchar_t* name, bool probe)
{
    const std::size_t length = std::wcslen(name);
    Expects(length < std::size(functionName));
    if (name != functionName)
        std::wmemcpy(functionName, name, length + 1);

    // Tables and handle of an earlier function must not outlive it: a wrapper
    // of the old handle would otherwise be handed out for the new one.
    if (probe && !connection_->tryRfcFUNCExist(_bstr_t(functionName)).found) {
        releaseFunction();
        return;
    }
    RFC_FUNCTION_DESC_HANDLE description = connection_->getFunctionDesc(functionName);
    RFC_ERROR_INFO error{};
    RFC_FUNCTION_HANDLE function = RfcCreateFunction(description, &error);
    if (!function)
        throwRfcError(RFC_OK, L"RfcCallBase::setFunctionName", &error);
    releaseFunction();
    handleFunctionName_ = _bstr_t(functionName);
    function_ = function;
}

RFC_FUNCTION_HANDLE RfcCallBase::getFunctionHandle()
{
    return function_;
}

void RfcCallBase::refreshFunction()
{
    if (!function_)
        return;
    tables_.clear();
    RFC_ERROR_INFO error{};
    const RFC_RC rc = RfcDestroyFunction(function_, &error);
    function_ = nullptr;
    if (rc != RFC_OK)
        throwRfcError(rc, L"GenericCall::refreshFunction", &error);
    setFunctionName(functionName, true);
}

std::chrono::seconds RfcCallBase::lockPause(int attempt, std::chrono::seconds pause)
{
    std::chrono::seconds delay = pause;
    for (int i = 0; i < attempt && delay > std::chrono::seconds::zero() && delay < kMaxLockPause; ++i)
        delay *= 2;
    return std::min(delay, kMaxLockPause);
}

long RfcCallBase::call()
{
    connection_->initIfNeeded();
    retryCount = 0;
    int retries = 0;
    const int limit = connection_->retryLimit();
    const std::chrono::seconds pause = connection_->pause();
    const std::string name = util::toUtf8(functionName);

    for (int attempt = 0; attempt <= limit; ++attempt) {
        util::checkLowMemory();
        try {
            connection_->initIfNeeded();
            return callInTry();
        } catch (const R3LibConnException& e) {
            if (retries >= limit)
                throw R3LibUserException(e.what());
            ++retries;
            logger_->warn("CONN CLOSED or TIME_OUT. maxRetries={} Pause={} retries={} {} ", limit, pause, retries,
                          name);
            logger_->warn("{}", util::describeException(e));
            connection_->close();
            connection_->sleepFor(pause);
            ++retryCount;
        } catch (const R3LibLockException& e) {
            if (retries >= limit)
                throw;
            ++retries;
            logger_->warn("LOCK_ERROR (ABAP data locked). maxRetries={} Pause={} retries={} {} ", limit, pause,
                          retries, name);
            logger_->warn("{}", util::describeException(e));
            const std::chrono::seconds delay = lockPause(attempt, pause);
            logger_->warn("Retrying in {:%T}...", delay);
            connection_->sleepFor(delay);
            ++retryCount;
        }
    }
    return E_FAIL;
}

} // namespace zl::abap::rfccpp
