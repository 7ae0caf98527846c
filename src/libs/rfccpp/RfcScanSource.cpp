#include "rfccpp/RfcScanSource.h"

#include "util/ILogger.h"
#include "util/TextConversion.h"

namespace zl::abap::rfccpp {

RfcScanSource::RfcScanSource(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
    : GenericCall(connection, std::move(logger))
{
}

RfcScanSource::RfcScanSource(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : RfcScanSource(&connection, logger->getLogger())
{
}

long RfcScanSource::callInTry()
{
    // Setting the function drops the table wrappers of the previous handle.
    criticalStatements = nullptr;
    setFunctionName(kFunction, true);
    addImportChars(L"PROGRAM_NAME", util::fromAnsi(programName).c_str());
    invoke();
    criticalStatements = getRfcCallTable(L"CRITICAL_STATEMENTS");
    return 0;
}

} // namespace zl::abap::rfccpp
