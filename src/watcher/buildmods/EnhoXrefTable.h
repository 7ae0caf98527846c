#pragma once
// ENHO_XREFS: the code units that the enhancement implementations of the
// transports enhance, found through the enhancement includes (ENHINCINX),
// each with the package of the enhanced object.
#include <memory>

namespace zl::abap::sqlite3xt {
class Db;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// Recreates ENHO_XREFS in `work`: empty when ENHINCINX could not be copied,
// else one row per distinct (transport, enhancement, FULL_NAME, PROGRAMNAME) of
// the transported enhancements (IMPORTED_OBJECTS) in sapTables.ENHINCINX whose
// target and its package (sapTables.TADIR) were found; the others are skipped
// with a debug line. A failing statement or commit is thrown as
// std::bad_expected_access<SqliteExecError>; the rows inserted so far are
// rolled back.
void createEnhoXrefTable(sqlite3xt::Db& work, bool enhoSupported, const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
