#pragma once
// Walks the rows of a table parameter of a finished call.
#include "rfccpp/RfcCallTable.h"
#include "util/ILogger.h"

namespace zl::abap::rfcdata {

// Makes each row current in turn and asks the logger whether to abort before
// handing its index to `visit`.
template <class Visit> void forEachCallRow(rfccpp::RfcCallTable& table, const util::ILogger& logger, Visit&& visit)
{
    const unsigned rows = table.getRowCount();
    for (unsigned row = 0; row < rows; ++row) {
        table.moveTo(row);
        logger.checkForAbort();
        visit(row);
    }
}

} // namespace zl::abap::rfcdata
