#pragma once
// Service helpers shared by the table readers: the per-destination list of SAP
// tables that are never read.
#include "dslock/AutoLocker.h"
#include "util/ILogger.h"
#include "win/Bstr.h"

#include <gsl/pointers>

namespace zl::abap::srvutil {

// Whether `table` is listed in the tables-to-ignore database of `destination`
// (<private dir>/TablesToIgnore/<destination>.db, table DATA, column NAME).
// Runs under the destination's dataset lock, waiting for it as long as needed;
// an abort request ends the wait with the exception of checkForAbort. The file
// name is matched ignoring case; without such a file nothing is opened or
// created and the answer is false. Database errors propagate.
bool isTableToIgnore(const _bstr_t& table, const _bstr_t& destination, gsl::not_null<util::ILogger*> logger);
// The same with the waits of the lock going through `sleeper`.
bool isTableToIgnore(const _bstr_t& table, const _bstr_t& destination, gsl::not_null<util::ILogger*> logger,
                     dslock::Sleeper sleeper);

} // namespace zl::abap::srvutil
