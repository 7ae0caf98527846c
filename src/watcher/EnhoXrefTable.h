#pragma once
// ENHO_XREFS: the code units that the enhancement implementations of the
// transports enhance, found through the enhancement includes (ENHINCINX),
// each with the package of the enhanced object.
#include "CrossReferenceName.h"

#include <memory>
#include <string>
#include <string_view>

namespace zl::abap::sqlite3xt {
class Db;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// The row an enhancement gives (type, name, methodType, method) and the TADIR
// object (lookupType, lookupName) whose package the row takes.
struct EnhoTarget {
    std::string type;
    std::string name;
    std::string methodType;
    std::string method;
    std::string lookupType;
    std::string lookupName;

    bool operator==(const EnhoTarget&) const = default;
};

// The target of an enhancement in program `programName` whose full name parsed
// as `parsed`. A function module and the program of a function group
// (SAPL<group>) are found under the function group.
EnhoTarget enhoTargetOf(const CrossReferenceName& parsed, std::string_view programName);

// Recreates ENHO_XREFS in `work`: empty when ENHINCINX could not be copied,
// else one row per distinct (transport, enhancement, FULL_NAME, PROGRAMNAME) of
// the transported enhancements (IMPORTED_OBJECTS) in sapTables.ENHINCINX whose
// target and its package (sapTables.TADIR) were found; the others are skipped
// with a debug line. A failing statement or commit is thrown as
// std::bad_expected_access<SqliteExecError>, and nothing is kept.
void createEnhoXrefTable(sqlite3xt::Db& work, bool enhoSupported, const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
