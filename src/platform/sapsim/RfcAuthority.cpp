#include "sapsim/RfcAuthority.h"

#include "win/Unicode.h"

#include <map>

namespace zl::platform::sapsim {

std::string functionGroupOf(std::wstring_view module)
{
    static const std::map<std::wstring, std::string, std::less<>> groups = {
        {L"DDIF_FIELDINFO_GET", "SDIFRUNTIME"},
        {L"GET_SYSTEM_TIME_REMOTE", "PERF_TRA_DIA"},
        {L"RFCPING", "SYSU"},
        {L"RFC_GET_FUNCTION_INTERFACE", "RFC1"},
        {L"RFC_GET_TABLE_ENTRIES", "RFC1"},
        {L"RFC_SYSTEM_INFO", "SRFC"},
        {L"SCMON_COLLECT", "SCMON_COLLECTOR"},
        {L"SWNC_COLLECTOR_GET_AGGREGATES", "SCSM_COLLECTOR"},
        {L"SWNC_COLLECTOR_STARTER", "SCSM_COLLECTOR"},
    };
    if (const auto it = groups.find(module); it != groups.end())
        return it->second;
    // The add-on ships its remote-enabled modules in one function group.
    if (module.starts_with(L"/CORVA/"))
        return "/CORVA/RFC";
    return {};
}

bool mayCallRemotely(const UserAuthorizations& authorizations, std::wstring_view module)
{
    if (authorizations.check("S_RFC", {{"RFC_TYPE", "FUNC"}, {"RFC_NAME", wideToUtf8(module)}, {"ACTVT", "16"}}))
        return true;
    const std::string group = functionGroupOf(module);
    return !group.empty() && authorizations.check("S_RFC", {{"RFC_TYPE", "FUGR"}, {"RFC_NAME", group}, {"ACTVT", "16"}});
}

RfcFailure rfcRefused(const UserRef& user, std::wstring_view module)
{
    return RfcFailure::abapRuntimeError(L"RFC_ERROR_SYSTEM_FAILURE",
                                        L"User " + utf8ToWide(user.name) +
                                            L" has no RFC authorization for function module " + std::wstring(module));
}

void checkRemoteCall(const UserAuthorizations& authorizations, const UserRef& user, std::wstring_view module)
{
    if (!mayCallRemotely(authorizations, module))
        throw rfcRefused(user, module);
}

void checkAddOnAuthority(const UserAuthorizations& authorizations)
{
    if (!authorizations.check("/CORVA/OBJ", {{"/CORVA/CMP", "CORE"}, {"ACTVT", "16"}}))
        throw RfcFailure::abapException(L"NO_ZEPHLANE_AUTHORIZATION",
                                        L"No authorization for the Zephlane add-on (/CORVA/OBJ)");
}

} // namespace zl::platform::sapsim
