/*
 * Turns the work-table rows of one transport into its build-modifications document. Deleted rows
 * are read first and go straight into the document's path and method lists. Changed rows are
 * collected by package and file path, and the rows of each file are then merged by method id. The
 * modification query is read to its end before the first module is built, and failures leave by
 * exception, so a caller gets a whole document or none.
 */
#include "BuildModsPayload.h"

#include "build/CodeUnitNames.h"
#include "ModificationRow.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>
#include <vector>

namespace zl::abap::mods::detail {

namespace {

// The reading loops go on while step() gives this value and end on any other.
constexpr int kRow = 100;

using PackageFiles = std::unordered_map<std::string, std::vector<ModificationRow>>;

// `table`'s rows of one transport; the number is bound to the one parameter.
sqlite3xt::SqlStatement transportRowsQuery(std::string_view columns, std::string_view table)
{
    // SQL parameters cannot stand for table or column names, so these are formatted into the text.
    return sqlite3xt::SqlStatement(fmt::format("SELECT {} FROM {} WHERE TRANSPORT_NUM = ?", columns, table));
}

void addDeletedRows(sqlite3xt::Db& db, const DbParams& dbParams, http::ModsTechSpecificInfo& info)
{
    sqlite3xt::Statement select(db, transportRowsQuery("TYPE, PARENT_NAME, NAME", dbParams.deletedTable),
                                db.logger());
    // Parameters count from 1, while the columns read below count from 0.
    select.bind(1, dbParams.transportNum).value();
    while (select.step() == kRow) {
        // A NULL ends the read with std::bad_optional_access.
        MethodRow row{select.getColumnString(0).value(), select.getColumnString(1).value(),
                      select.getColumnString(2).value()};
        // These two types go out as paths, such as CLAS/ZCL_OLD. A METH row with parent ZCL_A and
        // name M9 goes out as the id METH|ZCL_A|M9.
        if (row.methodType == "CLAS" || row.methodType == "FUGR")
            info.deletedPaths.push_back(deletedFilePath(row));
        else
            info.deletedMethods.push_back(methodUniqueId(row));
    }
}

std::unordered_map<std::string, PackageFiles> readChangedRows(sqlite3xt::Db& db, const DbParams& dbParams,
                                                              const util::ILogger& logger)
{
    sqlite3xt::Statement select(db,
                                transportRowsQuery("TYPE, NAME, METHODTYPE, METHOD, PACKAGE, NONCODE_NAME, NONCODE_TYPE",
                                                   dbParams.modificationsTable),
                                db.logger());
    select.bind(1, dbParams.transportNum).value();
    std::unordered_map<std::string, PackageFiles> packages;
    while (select.step() == kRow) {
        // These four columns are read before the package check, so a NULL in one of them throws
        // even for a row that would be skipped.
        const std::string type = select.getColumnString(0).value();
        const std::string name = select.getColumnString(1).value();
        const std::string methodType = select.getColumnString(2).value();
        const std::string method = select.getColumnString(3).value();
        const std::optional<std::string> package = select.getColumnString(4);
        if (!package) {
            logger.warn("Package is empty for the build modification with transport num '{}', skipping...",
                        dbParams.transportNum);
            continue;
        }
        // The package and file entries are created on first use and later rows are appended, so
        // each file keeps its rows in the order read. mergeMethods takes the order of methods and
        // non-code changes from that.
        packages[*package][buildMapFilePath(*package, type, name)].push_back(makeModificationRow(
            name, methodType, method, select.getColumnString(5).value(), select.getColumnString(6).value()));
    }
    return packages;
}

// The methods of one file: rows of one unique id merged into one method.
std::vector<http::BuildMethod> mergeMethods(const std::vector<ModificationRow>& rows)
{
    std::vector<http::BuildMethod> methods;
    std::unordered_map<std::string, std::size_t> indexById;
    for (const ModificationRow& row : rows) {
        const MethodRow method = row.methodRow();
        // The stored index is the size before the push below: the first id gets 0, the next new
        // one 1. Indexes stay valid when the vector grows, which pointers to its elements would
        // not.
        auto [found, added] = indexById.try_emplace(methodUniqueId(method), methods.size());
        if (added) {
            methods.push_back(makeBuildMethod(method));
            // Only a row without a non-code name raises this status and nothing lowers it again,
            // so the order of the rows does not affect the result.
            methods.back().techSpecificInfo.status = http::Status::unchanged;
        }
        auto& info = methods[found->second].techSpecificInfo;
        if (row.nonCodeName.empty()) {
            info.status = http::Status::changed;
            continue;
        }
        // The list is created by the first non-code change, so a method with code rows only has no
        // list rather than an empty one.
        if (!info.nonCodeChanges)
            info.nonCodeChanges.emplace();
        info.nonCodeChanges->push_back({row.nonCodeName, row.nonCodeType,
                                        fmt::format("{}|{}", row.nonCodeType, row.nonCodeName)});
    }
    return methods;
}

} // namespace

http::BuildMods serializeData(sqlite3xt::Db& db, const DbParams& dbParams, std::string_view customerId,
                              const http::BuildSessionParams& params, const BuildSessionAfterParams& after)
{
    util::ILogger& logger = *db.logger();
    logger.info("Serializing data for build modifications with the transport num '{}'", dbParams.transportNum);
    http::BuildMods mods;
    mods.meta = makeBuildMapRecord(std::nullopt, customerId, params, after);
    addDeletedRows(db, dbParams, mods.techSpecificInfo);
    for (auto& [package, files] : readChangedRows(db, dbParams, logger)) {
        http::ModuleModifications module;
        // The module id is the package name as stored, while the path may spell it differently:
        // /NS/PKG_B here, \NS\PKG_B at the start of the path.
        module.uniqueModuleId = package;
        module.files.reserve(files.size());
        for (auto& [path, rows] : files)
            module.files.push_back({.logicalPath = path, .methods = mergeMethods(rows), .physicalPath = path});
        mods.modifications.push_back(std::move(module));
    }
    return mods;
}

} // namespace zl::abap::mods::detail
