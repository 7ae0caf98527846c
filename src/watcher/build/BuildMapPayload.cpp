/*
 * Turns a table of code units into upload documents in two passes. The first reads every row and
 * groups it by package and file path; the second walks the groups and builds one document per
 * package, adding the shared meta record and a hash to each method. Since reading ends before
 * building starts, a bad row stops the work before a document exists.
 */
#include "BuildMapPayload.h"

#include "http/AgentVersion.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/UtcTime.h"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

namespace zl::abap {

namespace {

// The rows of one package, by file path, each list in row order.
using PackageFiles = std::unordered_map<std::string, std::vector<MethodRow>>;

std::unordered_map<std::string, PackageFiles> readCodeUnits(sqlite3xt::Db& db, std::string_view table)
{
    // A table name cannot be bound as a parameter, so it is written into the SQL. The columns are
    // then read by position, which makes their order in the table binding.
    sqlite3xt::Statement select(db, sqlite3xt::SqlStatement(fmt::format("SELECT * FROM {}", table)), db.logger());
    std::unordered_map<std::string, PackageFiles> packages;
    while (select.step() == 100) {
        // A NULL ends the read with std::bad_optional_access.
        const std::string type = select.getColumnString(0).value();
        const std::string clas = select.getColumnString(1).value();
        const std::string methodType = select.getColumnString(2).value();
        const std::string method = select.getColumnString(3).value();
        const std::string package = select.getColumnString(4).value();
        // Both lookups create their entry on first sight, so rows of one object need not be
        // adjacent. Repeated rows are kept as repeated methods.
        packages[package][buildMapFilePath(package, type, clas)].push_back(
            classifyMethodRow(clas, methodType, method));
    }
    return packages;
}

// "<name>_<type>_<UTC date> <UTC time with nine decimals>": a new text whenever
// the method is made again.
std::string methodHash(const MethodRow& row, std::chrono::system_clock::time_point now)
{
    return fmt::format("{}_{}_{}", row.methodName, row.methodType, util::formatUtc("%F %T", now));
}

} // namespace

http::BuildMeta makeBuildMapRecord(std::optional<std::string> uniqueModuleId, std::string_view customerId,
                                   const http::BuildSessionParams& params, const BuildSessionAfterParams& after)
{
    http::BuildMeta meta;
    meta.agentId = after.agentId;
    meta.appName = params.appName;
    meta.branch = params.branchName;
    meta.build = params.buildName;
    meta.buildScannerVersion = http::agentVersion;
    meta.buildSessionId = after.buildSessionId;
    meta.customerId = customerId;
    meta.description = after.description;
    meta.generated = after.generated;
    meta.uniqueModuleId = std::move(uniqueModuleId);
    return meta;
}

// Leaves the hash to the caller, as it depends on the time and not on the row. A FUNC row for Z_FM
// gives display name "FUNC Z_FM" and unique id "FUNC|Z_FM".
http::BuildMethod makeBuildMethod(const MethodRow& row)
{
    http::BuildMethod method;
    method.displayName = fmt::format("{} {}", row.methodType, row.methodName);
    method.meta.anonymous = false;
    method.position = http::Position{0, 0};
    method.endPosition = http::Position{0, 0};
    method.techSpecificInfo.abapType = row.methodType;
    method.uniqueId = methodUniqueId(row);
    return method;
}

std::vector<http::BuildMap> makeBuildMapModules(sqlite3xt::Db& db, std::string_view table,
                                                std::string_view customerId, const http::BuildSessionParams& params,
                                                const BuildSessionAfterParams& after, const PayloadClock& now)
{
    // Calling an empty std::function throws std::bad_function_call, so the system clock takes its
    // place here.
    const PayloadClock clock = now ? now : PayloadClock(std::chrono::system_clock::now);
    std::vector<http::BuildMap> maps;
    for (auto& [package, files] : readCodeUnits(db, table)) {
        http::BuildMap map;
        // The package name doubles as the module id, which is what tells the maps of one session
        // apart.
        map.meta = makeBuildMapRecord(package, customerId, params, after);
        map.files.reserve(files.size());
        for (auto& [path, rows] : files) {
            http::BuildFile file;
            file.logicalPath = path;
            file.physicalPath = path;
            file.methods.reserve(rows.size());
            for (const MethodRow& row : rows) {
                http::BuildMethod method = makeBuildMethod(row);
                // The clock is read anew for each method, so methods of one map can carry
                // different times.
                method.hash = methodHash(row, clock());
                // Both hashes are the same text and so change together.
                method.sigHash = method.hash;
                file.methods.push_back(std::move(method));
            }
            map.files.push_back(std::move(file));
        }
        maps.push_back(std::move(map));
    }
    return maps;
}

} // namespace zl::abap
