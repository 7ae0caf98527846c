#pragma once
// One RFC connection to one SAP destination: logon with retries, the partner's
// attributes and RFC_SYSTEM_INFO values, cached function and type
// descriptions, and existence probes that reconnect once. Used by the one
// thread that created it.
#include "rfccpp/RfcConnParams.h"
#include "util/Sleeper.h"
#include "win/Bstr.h"

#include <sapnwrfc/sapnwrfc.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace spdlog {
class logger;
}

namespace zl::abap::rfccpp {

struct RfcFunctionProbeResult {
    bool found = false;
    // From the SDK's error record of the deciding lookup.
    RFC_RC code = RFC_OK;
    RFC_ERROR_GROUP group = OK;
    std::wstring key;
    std::wstring message;
};

// Blocks the calling thread for a retry pause; tests record instead of waiting.
using RetrySleeper = util::Sleeper;

class RfcConn {
public:
    static constexpr int kDefaultMaxRetries = 10;
    static constexpr std::chrono::seconds kDefaultPause{1};

    // A null logger ends the process. The first connection of the process sets
    // the CPIC keep-alive.
    explicit RfcConn(std::shared_ptr<spdlog::logger> logger);
    RfcConn(const RfcConn&) = delete;
    RfcConn& operator=(const RfcConn&) = delete;
    ~RfcConn();

    // Copies the parameters (retry settings only when present) and logs on;
    // throws from the R3LibException family when the logon fails.
    void setConnectionParams(const RfcConnParams& params);
    // Logs on, with retries, when the connection is closed.
    void initIfNeeded();
    // Closes the connection; caches and attributes stay for the next logon.
    void close();

    _bstr_t getDestinationName() const { return destinationName_; }

    // Cached per name for the connection's life; null (asked again next time)
    // when the SDK knows none. `error` receives the SDK's record of a lookup.
    RFC_FUNCTION_DESC_HANDLE getFunctionDesc(const wchar_t* name, RFC_ERROR_INFO* error = nullptr);
    RFC_TYPE_DESC_HANDLE getTypeDesc(const wchar_t* name, RFC_ERROR_INFO* error = nullptr);

    // Whether the function module exists; reconnects once when the lookup
    // fails with a logon or communication failure.
    RfcFunctionProbeResult tryRfcFUNCExist(const _bstr_t& name);
    // Whether the dictionary type (the part of `name` before its first blank) exists.
    bool doesRfcTABLExist(const _bstr_t& name);

    // Null while closed.
    RFC_CONNECTION_HANDLE connectionHandle() const { return handle_; }
    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
    const _bstr_t& ashost() const { return params_.ashost; }
    const _bstr_t& sysId() const { return sysId_; }
    const _bstr_t& partnerRelease() const { return partnerRelease_; }
    const _bstr_t& language() const { return language_; }
    const _bstr_t& isoLanguage() const { return isoLanguage_; }
    const _bstr_t& partnerCodepage() const { return partnerCodepage_; }
    bool unicodePartner() const { return unicodePartner_; }
    bool codepage0120() const { return codepage0120_; }
    // RFCSI_EXPORT of RFC_SYSTEM_INFO by field name; the first logon's values stay.
    const std::unordered_map<std::wstring, std::wstring>& systemInfo() const { return systemInfo_; }

    // The configured retry limit and base pause.
    int maxRetries() const { return maxRetries_; }
    std::chrono::seconds pause() const { return pause_; }
    // The limit every retry loop on this connection (logon and calls) uses:
    // maxRetries, or 1 with retryOnce unless a refused release set the limit 0.
    int retryLimit() const;
    // Waits through the connection's sleeper.
    void sleepFor(std::chrono::seconds duration) const;
    void setSleeper(RetrySleeper sleeper);

    // Row lengths and "view|field" texts of SAP tables measured by the table
    // reader, kept for the connection's life.
    std::unordered_map<_bstr_t, int> tableLengths;
    std::unordered_set<_bstr_t> tableFieldNames;

    // One retry (two attempts) for the logon and every call instead of the
    // configured count; never raises the limit 0 of a refused release.
    bool retryOnce = false;

private:
    void initInTry();
    void readAttributes();
    void readSystemInfo();
    void closeIfFails(void (RfcConn::*step)());
    template <typename Handle, typename Lookup>
    Handle cachedDescription(std::unordered_map<_bstr_t, Handle>& cache, const wchar_t* name, RFC_ERROR_INFO* error,
                             Lookup lookup);
    template <typename Lookup> RfcFunctionProbeResult probe(const _bstr_t& name, const wchar_t* what, Lookup lookup);

    RFC_CONNECTION_HANDLE handle_ = nullptr;
    std::unordered_map<_bstr_t, RFC_FUNCTION_DESC_HANDLE> functionDescs_;
    std::unordered_map<_bstr_t, RFC_TYPE_DESC_HANDLE> typeDescs_;
    std::shared_ptr<spdlog::logger> logger_;
    RfcConnParams params_;
    _bstr_t sysId_;
    _bstr_t destinationName_;
    _bstr_t partnerRelease_;
    _bstr_t language_;
    _bstr_t isoLanguage_;
    _bstr_t partnerCodepage_;
    bool unicodePartner_ = false;
    bool codepage0120_ = false;
    int maxRetries_ = kDefaultMaxRetries;
    // Set by a refused release until new retry settings arrive.
    bool releaseRefused_ = false;
    std::chrono::seconds pause_ = kDefaultPause;
    std::unordered_map<std::wstring, std::wstring> systemInfo_;
    RetrySleeper sleeper_;
};

} // namespace zl::abap::rfccpp
