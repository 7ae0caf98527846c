#pragma once
// Refreshing a production destination's performance-history database while
// holding the write lock of its "<destination>_PHD" guard.
#include <gsl/pointers>
#include <memory>

namespace zl::abap::config {
struct RfcDataSection;
}
namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::util {
class ILogger;
class SingleWriterMultipleReaderGuard;
} // namespace zl::abap::util

namespace zl::abap {

// The usage comes from CachedUsage when `cachedUsage`, else from the workload
// statistics. The lock is released on every way out; what the update throws
// reaches the caller.
void updatePhdUnderWriteLock(rfccpp::RfcConn& production, const config::RfcDataSection& rfcdata, bool cachedUsage,
                             util::SingleWriterMultipleReaderGuard& phdGuard,
                             gsl::not_null<std::shared_ptr<util::ILogger>> logger);

} // namespace zl::abap
