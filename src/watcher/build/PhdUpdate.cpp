#include "PhdUpdate.h"

#include "BuildGuards.h"

#include <config/ConfigModel.h>
#include <rfccpp/RfcConn.h>
#include <rfcdata/Phdata.h>
#include <util/ILogger.h>
#include <util/SingleWriterMultipleReaderGuard.h>

namespace zl::abap {

void updatePhdUnderWriteLock(rfccpp::RfcConn& production, const config::RfcDataSection& rfcdata, bool cachedUsage,
                             util::SingleWriterMultipleReaderGuard& phdGuard,
                             gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    const auto writing = phdGuard.WaitToWrite(kGuardWaitLimit);
    // Declared after the lock, so the database is let go before the lock is.
    rfcdata::Phdata phdata(&production, logger);
    phdata.updateData(std::chrono::months(rfcdata.prd.retentionperiod), cachedUsage ? L"CachedUsage" : L"PHD",
                      rfcdata.prd.typequeries);
}

} // namespace zl::abap
