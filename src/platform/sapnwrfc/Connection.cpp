// Version, keep-alive, connections, descriptions from a connection, and calls.
#include "sapnwrfc/Handles.h"

#include "win/Unicode.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <map>

namespace {

std::atomic<unsigned> cpicKeepaliveSeconds{0};

} // namespace

using namespace zl::platform::sapnwrfc;
using zl::platform::sapsim::RfcFailure;
namespace sapsim = zl::platform::sapsim;

// Each output pointer may be null. The numbers and the text must stay in step; the tests check
// both, and also the version note in the shared library.
const SAP_UC* RfcGetVersion(unsigned* majorVersion, unsigned* minorVersion, unsigned* patchLevel)
{
    if (majorVersion)
        *majorVersion = 7540;
    if (minorVersion)
        *minorVersion = 627;
    if (patchLevel)
        *patchLevel = 40;
    return L"7540.627.40.0 (simulated landscape)";
}

// The body runs inside guarded, which reports a thrown RfcFailure through the return code and
// errorInfo. 86400 is still accepted and 86401 refused, and a refused value leaves the former one
// in place.
RFC_RC RfcSetCpicKeepalive(unsigned timeoutSeconds, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        if (timeoutSeconds > 86400)
            throw RfcFailure::invalidParameter(L"keep-alive interval above one day");
        cpicKeepaliveSeconds = timeoutSeconds;
    });
}

namespace {

// Makes parameter names case-insensitive: "ASHOST" and "ashost" become the same key.
std::wstring lower(std::wstring s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return s;
}

// Cuts the text to N - 1 characters and always terminates it, so a long value cannot overrun the
// array: with N = 4, "ABCDE" is stored as "ABC".
template <std::size_t N> void copyText(SAP_UC (&target)[N], const std::string& utf8)
{
    const std::wstring text = zl::platform::utf8ToWide(utf8);
    const std::size_t n = std::min(text.size(), N - 1);
    std::wmemcpy(target, text.data(), n);
    target[n] = L'\0';
}

// Common entry for calls that need a working partner: connectionOf rejects a bad handle first,
// then checkAlive throws if the connection has been lost.
sapsim::Session& liveSession(RFC_CONNECTION_HANDLE connection)
{
    sapsim::Session& session = *connectionOf(connection).session;
    session.checkAlive();
    return session;
}

} // namespace

RFC_CONNECTION_HANDLE RfcOpenConnection(const RFC_CONNECTION_PARAMETER* parameters, unsigned parameterCount,
                                        RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_CONNECTION_HANDLE>(errorInfo, [&] {
        // A null array with a count of zero passes here and fails below for want of ASHOST.
        if (!parameters && parameterCount)
            throw RfcFailure::invalidParameter(L"no connection parameters");
        std::map<std::wstring, std::string> values;
        for (unsigned i = 0; i < parameterCount; ++i) {
            if (!parameters[i].name || !parameters[i].value)
                throw RfcFailure::invalidParameter(L"connection parameter without name or value");
            // A repeated name overwrites the earlier value, even if the two differ in case.
            values[lower(parameters[i].name)] = zl::platform::wideToUtf8(parameters[i].value);
        }
        // operator[] yields an empty string for an absent name, so a missing and an empty ASHOST
        // fail alike. The other parameters are not checked here and reach the logon empty.
        if (values[L"ashost"].empty())
            throw RfcFailure::invalidParameter(L"parameter ASHOST is missing");
        sapsim::LogonRequest request{values[L"ashost"], values[L"sysnr"],  values[L"client"],
                                     values[L"user"],   values[L"passwd"], values[L"lang"]};
        auto object = std::make_unique<ConnectionObject>();
        // Logging on before the object is added means that a refused logon leaves no handle
        // behind.
        object->session = sapsim::Session::logon(request);
        return toHandle<RFC_CONNECTION_HANDLE>(handles().add(std::move(object)));
    });
}

RFC_RC RfcCloseConnection(RFC_CONNECTION_HANDLE connection, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        // Called only for its check, so closing a handle twice fails as an invalid handle. The
        // session's state is not tested, which lets a dropped connection still be closed.
        connectionOf(connection);
        handles().remove(id(connection));
    });
}

RFC_RC RfcIsConnectionHandleValid(RFC_CONNECTION_HANDLE connection, int* isValid, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        if (!isValid)
            throw RfcFailure::invalidParameter(L"isValid is null");
        *isValid = 0;
        // If this throws, *isValid keeps the 0 stored just before, and the caller gets the error
        // code as well.
        liveSession(connection);
        *isValid = 1;
    });
}

RFC_RC RfcGetConnectionAttributes(RFC_CONNECTION_HANDLE connection, RFC_ATTRIBUTES* attributes,
                                  RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        if (!attributes)
            throw RfcFailure::invalidParameter(L"attributes is null");
        sapsim::Session& session = liveSession(connection);
        // A scripted fault strikes before the output is touched, so a failed read leaves the
        // caller's structure as it was.
        session.applyEventFault("@ATTRIBUTES");
        const auto& s = session.attributes();
        const auto& logon = session.logonData();
        *attributes = RFC_ATTRIBUTES{};
        // A system without hosts gives an empty name here. With host "sapqas", system QAS and
        // number 00, dest becomes "sapqas_QAS_00".
        const std::string host = s.hosts.empty() ? std::string() : s.hosts.front();
        copyText(attributes->dest, host + "_" + s.sysId + "_" + s.sysnr);
        copyText(attributes->host, "localhost");
        copyText(attributes->partnerHost, host);
        copyText(attributes->sysNumber, s.sysnr);
        copyText(attributes->sysId, s.sysId);
        copyText(attributes->client, logon.client);
        copyText(attributes->user, logon.user);
        copyText(attributes->language, logon.language);
        copyText(attributes->isoLanguage, logon.isoLanguage);
        // The local side's values are constants, while the partner fields are filled from the
        // simulated system.
        copyText(attributes->codepage, "4103");
        copyText(attributes->partnerCodepage, s.codepage);
        copyText(attributes->rel, "754");
        copyText(attributes->partnerRel, s.release);
        copyText(attributes->kernelRel, s.kernelRelease);
        copyText(attributes->partnerBytesPerChar, std::to_string(s.bytesPerChar()));
        copyText(attributes->partnerSystemCodepage, s.codepage);
        copyText(attributes->partnerIP, s.ipAddress);
    });
}

// Resolves the handle and checks the session, without applying an event fault as the attribute and
// metadata calls do.
RFC_RC RfcPing(RFC_CONNECTION_HANDLE connection, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] { liveSession(connection); });
}

RFC_FUNCTION_DESC_HANDLE RfcGetFunctionDesc(RFC_CONNECTION_HANDLE connection, const SAP_UC* name,
                                            RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_FUNCTION_DESC_HANDLE>(errorInfo, [&] {
        const std::wstring functionName = nameOf(name);
        sapsim::Session& session = liveSession(connection);
        // RfcGetTypeDesc raises the same event, so one script can hit either kind of lookup. It
        // comes before the search, so a fault wins over an unknown name.
        session.applyEventFault("@METADATA");
        return toHandle<RFC_FUNCTION_DESC_HANDLE>(handles().description(session.functionDescription(functionName)));
    });
}

RFC_TYPE_DESC_HANDLE RfcGetTypeDesc(RFC_CONNECTION_HANDLE connection, const SAP_UC* name, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_TYPE_DESC_HANDLE>(errorInfo, [&] {
        const std::wstring typeName = nameOf(name);
        sapsim::Session& session = liveSession(connection);
        session.applyEventFault("@METADATA");
        return toHandle<RFC_TYPE_DESC_HANDLE>(handles().description(session.typeDescription(typeName)));
    });
}

// Descriptions are looked up afresh on every RfcGetFunctionDesc and never
// freed, so dropping cached metadata has nothing to drop and never
// invalidates a handle.
RFC_RC RfcRemoveFunctionDesc(const SAP_UC*, const SAP_UC* name, RFC_ERROR_INFO* errorInfo)
{
    // nameOf is called for its check of the name; the first argument is ignored.
    return guarded(errorInfo, [&] { nameOf(name); });
}

RFC_RC RfcRemoveTypeDesc(const SAP_UC*, const SAP_UC* name, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] { nameOf(name); });
}

RFC_RC RfcInvoke(RFC_CONNECTION_HANDLE connection, RFC_FUNCTION_HANDLE function, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        ConnectionObject& c = connectionOf(connection);
        FunctionObject& f = functionOf(function);
        // Both handles are resolved before this point, so a bad one never starts a call. Results
        // are left in f.data, where the caller reads them through the same function handle.
        c.session->invoke(f.data);
    });
}
