#pragma once
// Refreshing a production destination's performance-history database while
// holding the write lock of its "<destination>_PHD" guard.
namespace zl::abap::config {
struct RfcDataSection;
}
namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::util {
class SingleWriterMultipleReaderGuard;
}

namespace zl::abap {

// The usage comes from CachedUsage when `cachedUsage`, else from the workload
// statistics. The lock is released on every way out; what the update throws
// reaches the caller. The connection's logger must be registered (LoggerManager).
void updatePhdUnderWriteLock(rfccpp::RfcConn& production, const config::RfcDataSection& rfcdata, bool cachedUsage,
                             util::SingleWriterMultipleReaderGuard& phdGuard);

} // namespace zl::abap
