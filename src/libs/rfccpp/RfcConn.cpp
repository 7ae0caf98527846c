/*
 * Keeps one logged-on RFC connection and answers lookups through it. initIfNeeded drives the
 * logon: initInTry opens the handle and checks the partner's attributes inside the retry loop, and
 * readSystemInfo runs once after it. handle_ is the shared state: null means closed, which makes
 * initIfNeeded log on again and close do nothing, so a step that fails after the handle is set has
 * to close it. The existence probes call initIfNeeded first, look the name up through the
 * description caches, and on a lost connection close, log on and ask once more.
 */
#include "rfccpp/RfcConn.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcLogonParameters.h"
#include "util/AgentExceptions.h"
#include "util/SystemInfo.h"
#include "util/TextConversion.h"

#include <fmt/chrono.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string_view>
#include <vector>

namespace zl::abap::rfccpp {
namespace {

constexpr unsigned kCpicKeepaliveSeconds = 60;

// Throws what the error record calls for. An SDK failure that reports no
// error group still throws: going on would use a null or unfilled result.
[[noreturn]] void throwSdkFailure(RFC_RC rc, const wchar_t* where, RFC_ERROR_INFO& error,
                                  std::source_location location = std::source_location::current())
{
    throwRfcError(rc, where, &error, location);
    // Reached when throwRfcError has returned. The default argument for location is evaluated at
    // the call, so the exception carries the place of the failed step and not of this helper.
    throw R3LibException(formatRfcError(rc, where, error), location);
}

// A fixed-size SDK array may be full and lack a terminator, so wcslen runs after wmemchr has found
// one within capacity. The view points into the array and must not outlive it.
std::wstring_view boundedText(const SAP_UC* text, std::size_t capacity)
{
    return {text, std::wmemchr(text, L'\0', capacity) ? std::wcslen(text) : capacity};
}

std::wstring_view trimTrailing(std::wstring_view text)
{
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The first `n` characters of an attribute, trailing blanks removed.
template <std::size_t N> _bstr_t attributeText(const SAP_UC (&text)[N], std::size_t n)
{
    // Cuts to n before trimming: with n = 4 a release "750 " becomes "750".
    std::wstring_view value = boundedText(text, N).substr(0, n);
    while (!value.empty() && value.back() == L' ')
        value.remove_suffix(1);
    return util::toBstr(std::wstring(value));
}

bool isConnectionFailure(RFC_ERROR_GROUP group) { return group == LOGON_FAILURE || group == COMMUNICATION_FAILURE; }

void initCpicKeepalive(spdlog::logger& logger) noexcept
{
    try {
        RFC_ERROR_INFO error{};
        const RFC_RC rc = RfcSetCpicKeepalive(kCpicKeepaliveSeconds, &error);
        if (rc == RFC_OK)
            logger.debug("CPIC keepalive initialized with {} seconds interval", kCpicKeepaliveSeconds);
        else
            logger.error("RfcSetCpicKeepalive failed: rc={}, message={}", static_cast<int>(rc),
                         util::toUtf8(boundedText(error.message, std::size(error.message))));
    } catch (...) {
        // A failed log line must not stop the connection from being built.
    }
}

// Ties the function's data container to a scope, so readSystemInfo frees it on a throw too.
struct FunctionDeleter {
    void operator()(RFC_FUNCTION_HANDLE function) const
    {
        RFC_ERROR_INFO ignored{};
        RfcDestroyFunction(function, &ignored);
    }
};
using FunctionPtr = std::unique_ptr<RFC_DATA_CONTAINER_s, FunctionDeleter>;

} // namespace

RfcConn::RfcConn(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger))
{
    if (!logger_) {
        std::fputs("RfcConn: null logger\n", stderr);
        std::abort();
    }
    // A function-local static is initialised once per process, also when
    // threads construct connections at the same time; the set-up never throws.
    static const bool keepaliveSet = (initCpicKeepalive(*logger_), true);
    (void)keepaliveSet;
}

RfcConn::~RfcConn() { close(); }

void RfcConn::setConnectionParams(const RfcConnParams& params)
{
    params_ = params;
    // A new limit also lifts an earlier refusal of the release; without one the limit stays 0 and
    // the next logon gets a single attempt.
    if (params.maxRetries) {
        maxRetries_ = *params.maxRetries;
        releaseRefused_ = false;
    }
    if (params.pause)
        pause_ = *params.pause;
    // Does nothing on an open connection: the new parameters then wait for the next logon after a
    // close.
    initIfNeeded();
}

// With retryOnce the limit is 1 whether 0 or 10 is configured; after a refusal maxRetries_
// applies, which readAttributes has set to 0.
int RfcConn::retryLimit() const { return retryOnce && !releaseRefused_ ? 1 : maxRetries_; }

void RfcConn::sleepFor(std::chrono::seconds duration) const
{
    sleeper_.sleep(duration);
}

void RfcConn::setSleeper(RetrySleeper sleeper) { sleeper_ = std::move(sleeper); }

void RfcConn::initIfNeeded()
{
    if (handle_)
        return;
    int retries = 0;
    // The limit is read afresh: a refused release lowers it to 0 inside the attempt.
    for (int i = 0; i <= retryLimit(); ++i) {
        // Runs outside the try, so low memory ends the logon at once instead of counting as a
        // failed attempt.
        util::checkLowMemory();
        try {
            initInTry();
            break;
        } catch (const R3LibConnException& e) {
            const int limit = retryLimit();
            // A limit of 4 allows five attempts: the fifth failure finds retries at 4 and is
            // thrown. A refused release has lowered the limit to 0 by now, so it is thrown without
            // a wait.
            if (retries >= limit)
                throw;
            ++retries;
            logger_->error("CONN LOGON FAILED or TIME_OUT. maxRetries={} Pause={} retries={}  ", limit, pause_,
                           retries);
            logger_->error("{}", util::describeException(e));
            close();
            // Integer division makes the wait step up on every second retry: with a pause of 5 s
            // the waits are 0, 0, 5, 5, 10 s.
            sleepFor((i / 2) * pause_);
        }
    }
    // Outside the loop, so a failure here is thrown without a retry. A negative limit skips the
    // loop and arrives here without a handle; the step then fails and throws.
    closeIfFails(&RfcConn::readSystemInfo);
}

void RfcConn::closeIfFails(void (RfcConn::*step)())
{
    // A half-initialised connection must not pass for a logged-on one: the
    // next initIfNeeded has to make a full logon.
    try {
        (this->*step)();
    } catch (...) {
        close();
        // Rethrows the same object, so initIfNeeded can still tell a connection failure by its
        // type.
        throw;
    }
}

void RfcConn::initInTry()
{
    if (handle_)
        return;
    const RfcLogonParameters parameters = RfcLogonParameters::of(params_);
    RFC_ERROR_INFO error{};
    RFC_CONNECTION_HANDLE handle = RfcOpenConnection(parameters.data(), parameters.size(), &error);
    if (!handle)
        throwSdkFailure(RFC_OK, (L"Opening RFC connection " + std::wstring(params_.name.view())).c_str(), error);
    // Must be set before the attributes are read: readAttributes works on handle_, and close
    // releases the connection through it.
    handle_ = handle;
    closeIfFails(&RfcConn::readAttributes);
}

void RfcConn::readAttributes()
{
    RFC_ATTRIBUTES attributes{};
    RFC_ERROR_INFO error{};
    if (RfcGetConnectionAttributes(handle_, &attributes, &error) != RFC_OK)
        throwSdkFailure(RFC_OK, L"Get Conn Attributes", error);

    // An empty system ID leaves the value of an earlier logon in place.
    if (const _bstr_t sysId = attributeText(attributes.sysId, std::size(attributes.sysId)); sysId.length())
        sysId_ = sysId;
    partnerRelease_ = attributeText(attributes.partnerRel, 4);
    // Compares text, not numbers: "45B" gives "45" and is refused, "46C" and "750" pass.
    if (partnerRelease_.view().substr(0, 2) < std::wstring_view(L"46")) {
        close();
        // Limit 0 makes the surrounding loop throw at once, and the flag keeps retryOnce from
        // raising the limit back to 1.
        maxRetries_ = 0;
        releaseRefused_ = true;
        throw R3LibConnException();
    }

    language_ = attributeText(attributes.language, 1);
    isoLanguage_ = attributeText(attributes.isoLanguage, 2);
    partnerCodepage_ = attributeText(attributes.partnerCodepage, 4);
    codepage0120_ = partnerCodepage_.view() == L"0120";
    // The configured flag outranks the partner: "false" holds even when the partner reports two
    // bytes per character.
    if (params_.unicode.view() == L"true")
        unicodePartner_ = true;
    else if (params_.unicode.view() == L"false")
        unicodePartner_ = false;
    else
        unicodePartner_ = boundedText(attributes.partnerBytesPerChar, std::size(attributes.partnerBytesPerChar)) == L"2";
}

void RfcConn::readSystemInfo()
{
    RFC_ERROR_INFO error{};
    const FunctionPtr function(RfcCreateFunction(getFunctionDesc(L"RFC_SYSTEM_INFO"), &error));
    if (!function)
        throwSdkFailure(RFC_OK, L"RfcCreateFunction", error);
    // Cleared before the next call, so that a failure is reported with its own record and not with
    // leftovers.
    error = {};
    if (RfcInvoke(handle_, function.get(), &error) != RFC_OK)
        throwSdkFailure(RFC_OK, L"RfcInvoke", error);
    RFC_STRUCTURE_HANDLE structure = nullptr;
    error = {};
    if (const RFC_RC rc = RfcGetStructure(function.get(), L"RFCSI_EXPORT", &structure, &error); rc != RFC_OK)
        throwSdkFailure(rc, L"Cannot get structure", error);

    error = {};
    RFC_TYPE_DESC_HANDLE type = RfcDescribeType(structure, &error);
    if (!type)
        throwSdkFailure(RFC_OK, L"RfcDescribeType", error);
    unsigned count = 0;
    error = {};
    if (const RFC_RC rc = RfcGetFieldCount(type, &count, &error); rc != RFC_OK)
        throwSdkFailure(rc, L"RfcGetFieldCount", error);
    std::vector<RFC_CHAR> buffer;
    for (unsigned i = 0; i < count; ++i) {
        RFC_FIELD_DESC field{};
        error = {};
        if (const RFC_RC rc = RfcGetFieldDescByIndex(type, i, &field, &error); rc != RFC_OK)
            throwSdkFailure(rc, L"RfcGetFieldDescByIndex", error);
        // The SDK is told the same length, and the buffer is then read by its size and not up to a
        // terminator; trimming removes the padding.
        buffer.assign(field.nucLength, L' ');
        error = {};
        if (const RFC_RC rc = RfcGetCharsByIndex(structure, i, buffer.data(), field.nucLength, &error); rc != RFC_OK)
            throwSdkFailure(rc, L"RfcGetCharsByIndex", error);
        const std::wstring_view value = trimTrailing({buffer.data(), buffer.size()});
        // try_emplace keeps an existing entry, so a later logon can add fields but does not change
        // known values.
        systemInfo_.try_emplace(std::wstring(boundedText(field.name, std::size(field.name))), value);
    }
    // Set last, so the name stays empty until a first logon has got through all steps.
    destinationName_ = params_.name;
}

void RfcConn::close()
{
    if (!handle_)
        return;
    RFC_ERROR_INFO ignored{};
    RfcCloseConnection(handle_, &ignored);
    handle_ = nullptr;
}

template <typename Handle, typename Lookup>
Handle RfcConn::cachedDescription(std::unordered_map<_bstr_t, Handle>& cache, const wchar_t* name,
                                  RFC_ERROR_INFO* error, Lookup lookup)
{
    const _bstr_t key(name);
    // A stored null counts as a miss, so an unknown name is asked again. A hit returns without
    // touching *error.
    if (const auto it = cache.find(key); it != cache.end() && it->second)
        return it->second;
    RFC_ERROR_INFO record{};
    const Handle handle = lookup(handle_, name, &record);
    cache[key] = handle;
    if (error)
        *error = record;
    return handle;
}

RFC_FUNCTION_DESC_HANDLE RfcConn::getFunctionDesc(const wchar_t* name, RFC_ERROR_INFO* error)
{
    return cachedDescription(functionDescs_, name, error, RfcGetFunctionDesc);
}

RFC_TYPE_DESC_HANDLE RfcConn::getTypeDesc(const wchar_t* name, RFC_ERROR_INFO* error)
{
    return cachedDescription(typeDescs_, name, error, RfcGetTypeDesc);
}

// `lookup(name, error)` answers whether the description exists; `what` names
// the SDK function in the log lines.
template <typename Lookup>
RfcFunctionProbeResult RfcConn::probe(const _bstr_t& name, const wchar_t* what, Lookup lookup)
{
    // Asked at most twice. Key and message are copied into strings because the record ends with
    // this call.
    const auto ask = [&] {
        RFC_ERROR_INFO error{};
        const bool found = lookup(static_cast<const wchar_t*>(name), &error);
        return RfcFunctionProbeResult{found, error.code, error.group,
                                      std::wstring(boundedText(error.key, std::size(error.key))),
                                      std::wstring(boundedText(error.message, std::size(error.message)))};
    };
    const std::string sdkFunction = util::toUtf8(what);
    const std::string nameText = util::toUtf8(name);
    const auto logFailure = [&](spdlog::level::level_enum level, std::string_view failed,
                                const RfcFunctionProbeResult& r) {
        logger_->log(level, "{} {} for '{}'. group={} code={} key='{}' message='{}'", sdkFunction, failed, nameText,
                     static_cast<int>(r.group), static_cast<int>(r.code), util::toUtf8(r.key),
                     util::toUtf8(r.message));
    };

    RfcFunctionProbeResult result = ask();
    if (result.found)
        return result;
    if (!isConnectionFailure(result.group)) {
        logFailure(spdlog::level::debug, "failed", result);
        return result;
    }
    logFailure(spdlog::level::err, "failed", result);
    close();
    // A failed logon throws from here to the caller and leaves the connection closed.
    initIfNeeded();
    result = ask();
    if (result.found) {
        logger_->debug("{} succeeded for '{}' after reconnect", sdkFunction, nameText);
    } else {
        logFailure(spdlog::level::err, "retry failed", result);
        // Closing makes the next probe log on afresh instead of using a dead handle.
        if (isConnectionFailure(result.group))
            close();
    }
    return result;
}

RfcFunctionProbeResult RfcConn::tryRfcFUNCExist(const _bstr_t& name)
{
    initIfNeeded();
    return probe(name, L"RfcGetFunctionDesc",
                 [this](const wchar_t* n, RFC_ERROR_INFO* e) { return getFunctionDesc(n, e) != nullptr; });
}

bool RfcConn::doesRfcTABLExist(const _bstr_t& name)
{
    initIfNeeded();
    const std::wstring_view full = name.view();
    // "RFCSI and more text" asks for "RFCSI". Without a blank, find returns npos and substr takes
    // the whole name.
    const _bstr_t tableName = util::toBstr(std::wstring(full.substr(0, full.find(L' '))));
    return probe(tableName, L"RfcGetTypeDesc",
                 [this](const wchar_t* n, RFC_ERROR_INFO* e) { return getTypeDesc(n, e) != nullptr; })
        .found;
}

} // namespace zl::abap::rfccpp
