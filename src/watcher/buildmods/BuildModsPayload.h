#pragma once
// The build-modifications document of one transport: its changed code units
// grouped by package and file, named as the build map names them, and the code
// units and objects it deleted.
#include "build/BuildMapPayload.h"
#include "http/BuildMap.h"

#include <string>
#include <string_view>

namespace zl::abap::sqlite3xt {
class Db;
}

namespace zl::abap::mods::detail {

// Where the rows of a transport are read from. Table names are program constants.
struct DbParams {
    std::string modificationsTable; // TRANSPORT_NUM, TYPE, NAME, METHODTYPE, METHOD, PACKAGE, NONCODE_NAME, NONCODE_TYPE
    std::string deletedTable;       // TRANSPORT_NUM, TYPE, PARENT_NAME, NAME
    std::string transportNum;
};

// The document of dbParams.transportNum; meta without a unique module id, no
// hashes. Deleted classes and function groups become deleted paths, every other
// deleted row a deleted method, both in row order with duplicates. Rows of one
// unique id in one file make one method: "changed" once a row without a
// non-code name touched it, else "unchanged" with its non-code changes. A
// modification row without a package is skipped with a warning. Modules and
// files come in no defined order. A NULL in another required column throws
// std::bad_optional_access, a failed step std::bad_expected_access<SqliteExecError>.
http::BuildMods serializeData(sqlite3xt::Db& db, const DbParams& dbParams, std::string_view customerId,
                              const http::BuildSessionParams& params, const BuildSessionAfterParams& after);

} // namespace zl::abap::mods::detail
