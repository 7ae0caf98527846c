#include "rfccpp/RfcGetSystemTimeRemote.h"

#include "rfccpp/RfcDateTime.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"

namespace zl::abap::rfccpp {

RfcGetSystemTimeRemote::RfcGetSystemTimeRemote(RfcConn* connection,
                                               gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
    : GenericCall(connection, std::move(logger))
{
    setFunctionName(kFunction, true);
}

RfcGetSystemTimeRemote::RfcGetSystemTimeRemote(RfcConn& connection,
                                               gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : RfcGetSystemTimeRemote(&connection, logger->getLogger())
{
}

long RfcGetSystemTimeRemote::callInTry()
{
    invoke();
    const auto exportText = [this](const wchar_t* name) { return util::toUtf8(getExportChars(name)); };
    systemTime = parseRfcDateTime(exportText(L"K_DATE") + exportText(L"K_TIME")).value();
    localTime = parseRfcDateTime(exportText(L"L_DATE") + exportText(L"L_TIME")).value();
    return 0;
}

} // namespace zl::abap::rfccpp
