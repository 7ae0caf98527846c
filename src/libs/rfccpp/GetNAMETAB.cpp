#include "rfccpp/GetNAMETAB.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcConn.h"
#include "util/ILogger.h"
#include "util/SystemInfo.h"
#include "util/TextConversion.h"
#include "win/WinTypes.h"

#include <spdlog/logger.h>

namespace zl::abap::rfccpp {

namespace {

bool isConnectionLoss(const RFC_ERROR_INFO& error)
{
    return error.group == LOGON_FAILURE || error.group == COMMUNICATION_FAILURE;
}

RFC_RC readAttributes(RfcConn& connection, RFC_ERROR_INFO& error)
{
    RFC_ATTRIBUTES attributes{};
    error = {};
    return RfcGetConnectionAttributes(connection.connectionHandle(), &attributes, &error);
}

} // namespace

GetNAMETAB::GetNAMETAB(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
    : GenericCall(connection, std::move(logger))
{
    setFunctionName(kFunction, true);
}

GetNAMETAB::GetNAMETAB(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : GetNAMETAB(&connection, logger->getLogger())
{
}

long GetNAMETAB::callInTry()
{
    connection().initIfNeeded();
    // A system without the module: getLength answers 0 instead of failing on the import.
    if (!getFunctionHandle())
        return E_FAIL;
    addImportChars(L"TABLE_VIEW_NAME", table_.c_str());
    return invoke();
}

void GetNAMETAB::checkConnection()
{
    using util::toUtf8;
    RFC_ERROR_INFO error{};
    RFC_RC rc = readAttributes(connection(), error);
    if (rc == RFC_OK)
        return;
    if (!isConnectionLoss(error))
        throwRfcError(rc, L"RfcGetConnectionAttributes failed", &error);
    logger().error("RfcGetConnectionAttributes failed for '{}'. group={} code={} key='{}' message='{}'",
                   toUtf8(table_), static_cast<int>(error.group), static_cast<int>(error.code), toUtf8(error.key),
                   toUtf8(error.message));
    connection().close();
    connection().initIfNeeded();
    rc = readAttributes(connection(), error);
    if (rc == RFC_OK) {
        logger().debug("RfcGetConnectionAttributes succeeded for '{}' after reconnect", toUtf8(table_));
        return;
    }
    logger().error("RfcGetConnectionAttributes retry failed for '{}'. group={} code={} key='{}' message='{}'",
                   toUtf8(table_), static_cast<int>(error.group), static_cast<int>(error.code), toUtf8(error.key),
                   toUtf8(error.message));
    throwRfcError(rc, L"RfcGetConnectionAttributes failed after retry", &error);
}

int GetNAMETAB::getLength(const wchar_t* table)
{
    table_ = table ? table : L"";
    connection().initIfNeeded();
    checkConnection();
    if (!connection().doesRfcTABLExist(table_.c_str()))
        return 0;
    if (call() != 0)
        return 0;

    RfcCallTable* fields = getRfcCallTable(L"GT_NAMTAB");
    const unsigned rows = fields->getRowCount();
    for (unsigned row = 0; row < rows; ++row) {
        fields->moveTo(row);
        util::checkLowMemory();
        const _bstr_t view = fields->getCharField(L"VIEWNAME");
        const _bstr_t field = fields->getCharField(L"FIELDNAME");
        if (view.length() > 0 && field.length() > 0)
            fieldNames.push_back(view + L"|" + field);
    }

    RfcCallTable* header = getRfcCallTable(L"GT_HEADER");
    if (header->getRowCount() == 0)
        throw R3LibException(L"GetNAMETAB returned no rows in table: " + table_);
    header->moveTo(0);
    return header->getIntField(L"TABLEN");
}

} // namespace zl::abap::rfccpp
