#pragma once
// One call of one function module over a connection: the SDK function handle,
// the wrappers of its table parameters, and `call`, which runs the class's
// one-attempt `callInTry` with reconnects after lost connections and growing
// pauses after SAP lock errors. Bound to one connection and its thread.
#include "rfccpp/RfcCallTable.h"

#include "win/Bstr.h"

#include <sapnwrfc/sapnwrfc.h>

#include <chrono>
#include <gsl/pointers>
#include <memory>

namespace spdlog {
class logger;
}

namespace zl::abap::rfccpp {

class RfcConn;

class RfcCallBase {
public:
    // A lock error waits 2^i x pause before the next attempt, never longer than this.
    static constexpr std::chrono::seconds kMaxLockPause{60};

    // Throws R3LibException "RfcCallbase: null pRfcConn" for a null connection.
    RfcCallBase(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger);
    RfcCallBase(const RfcCallBase&) = delete;
    RfcCallBase& operator=(const RfcCallBase&) = delete;
    virtual ~RfcCallBase();

    // Creates the function handle from the connection's cached description
    // (names of more than 31 characters end the process). With `probe`, a
    // function module the system lacks leaves the call without a handle, so
    // that calling it returns E_FAIL.
    virtual void setFunctionName(const wchar_t* name, bool probe);
    // Null when there is none.
    virtual RFC_FUNCTION_HANDLE getFunctionHandle();
    // A fresh handle of the same function: every parameter initial again.
    virtual void refreshFunction();
    // One attempt; returns 0, E_FAIL or a call class's own code.
    virtual long callInTry() = 0;

    // Runs callInTry with the connection's retry rules. Exhausted connection
    // retries throw R3LibUserException with the last failure's text; exhausted
    // lock retries throw the last R3LibLockException. A negative limit makes
    // no attempt and returns E_FAIL.
    long call();

    // The lock back-off before the attempt after failed attempt `attempt` (from 0).
    static std::chrono::seconds lockPause(int attempt, std::chrono::seconds pause);

protected:
    RfcConn& connection() const { return *connection_; }
    spdlog::logger& logger() const { return *logger_; }
    RfcCallTableMap& tables() { return tables_; }

    // 0 in the first attempt of `call`, k in the (k+1)-th.
    int retryCount = 0;
    // The name given to setFunctionName (at most 31 characters).
    wchar_t functionName[32] = {};
    // The structure saved by storeBytes, destroyed with the call.
    RFC_STRUCTURE_HANDLE storedStructure = nullptr;

private:
    // Drops the table wrappers and the function handle, ignoring SDK errors.
    void releaseFunction();

    // The function module the handle was created for.
    _bstr_t handleFunctionName_;
    RFC_FUNCTION_HANDLE function_ = nullptr;
    RfcConn* connection_;
    std::shared_ptr<spdlog::logger> logger_;
    RfcCallTableMap tables_;
};

} // namespace zl::abap::rfccpp
