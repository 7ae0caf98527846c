#pragma once
// The SAP tables the build actions copy into their tables databases, each
// limited to what the derived tables join: for a "BUILD_MODS" run that found
// transports the objects of customer and used packages, the uses of the changed
// tables, the includes of function groups and the active enhancement includes;
// for the build map the includes of function groups.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::config {
struct pipeline;
}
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

// TADIR: the code objects of the packages "Z*", "Y*" and of those the common
// database (commonTables, attached to `work`) lists as used in production, read
// under the read lock of the pipeline's "<pipeline>_CommonDB" guard. Without that
// list: util::AgentException "Table DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS does not
// exist in attached database commonTables", nothing copied.
void copyPackageObjects(rfccpp::RfcConn& qas, sqlite3xt::Db& work, sqlite3xt::Db& tables,
                        const config::pipeline& pipeline, const std::shared_ptr<util::ILogger>& logger);

// WBCROSSGT: the uses of the types named (the changed tables, duplicates allowed).
void copyTypeUses(rfccpp::RfcConn& qas, sqlite3xt::Db& tables, const std::vector<std::string>& typeNames,
                  const std::shared_ptr<util::ILogger>& logger);

// WBCROSSI: the includes of the function groups' main programs, in one
// transaction. The build map announces the read as "Reading WBCROSSGI table",
// the build modifications as "Reading WBCROSSI table"; both log the success line
// as "WBCROSSGI table read successfully.".
void copyFunctionGroupIncludes(rfccpp::RfcConn& qas, sqlite3xt::Db& tables,
                               const std::shared_ptr<util::ILogger>& logger, std::string_view announcedName = "WBCROSSI");

// ENHINCINX (active versions). Returns false, after a warning with the reason and
// with the previous copy left in place, when it cannot be copied: the run then
// goes on without enhancements.
bool copyEnhancementIncludes(rfccpp::RfcConn& qas, sqlite3xt::Db& tables,
                             const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
