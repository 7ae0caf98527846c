#pragma once
// The derivation of a "BUILD_MODS" run: the transports imported since the start
// time (or the last import of one), the SAP copies their changes are looked up
// in, and per transport the changed code units with their packages
// (UNION_ALL_OBJS_WITH_DEVCLASS) and the deleted ones (DELETED_OBJS), in the
// run's work database and saved to the pipeline's data file.
#include "ImportedTransportTables.h"
#include "build/ResolvedTransportSelection.h"

#include <cstdint>
#include <gsl/pointers>
#include <memory>

namespace zl::abap::config {
struct G_Config;
struct pipeline;
} // namespace zl::abap::config
namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::sqlite3xt {
class Db;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// Fills the in-memory `work` database and returns the number of transports
// read; with none, nothing after reading them is done and the result is 0.
// "sapTables" (the BUILD_MODS tables database) and "commonTables" stay attached
// to `work`.
// Errors are thrown: util::AgentException with the reader's text for a table SAP
// refuses (but ENHINCINX, which only switches the enhancements off),
// std::bad_expected_access<SqliteExecError> for a failed statement, attach,
// commit or save, the guard's timeout error, and what the RFC layer throws.
// Transports `leaveOut` names are dropped right after reading, before anything
// is derived from them.
std::uint64_t createBuildMods(rfccpp::RfcConn& qas, sqlite3xt::Db& work, const config::pipeline& pipeline,
                              const ResolvedTransportSelection& selection, const config::G_Config& config,
                              gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                              const ImportedTransportFilter& leaveOut = {});

} // namespace zl::abap
