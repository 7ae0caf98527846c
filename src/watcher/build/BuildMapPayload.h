#pragma once
// The documents a build action uploads: the meta record both build documents
// carry, the method entry of a code unit, and the build maps of the initial
// build map (one per package) made from its code-unit table.
#include "CodeUnitNames.h"
#include "http/BackendTypes.h"
#include "http/BuildMap.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::sqlite3xt {
class Db;
}

namespace zl::abap {

// What a build action knows once its build session is open.
struct BuildSessionAfterParams {
    std::string buildSessionId; // as the backend returned it
    std::string description;
    std::int64_t generated = 0; // milliseconds since 1970-01-01 UTC
    std::string agentId;

    bool operator==(const BuildSessionAfterParams&) const = default;
};

// The "meta" object of a build map (uniqueModuleId: its package) or of a
// build-modifications document (no uniqueModuleId). Scan arguments and
// technology keep their defaults.
http::BuildMeta makeBuildMapRecord(std::optional<std::string> uniqueModuleId, std::string_view customerId,
                                   const http::BuildSessionParams& params, const BuildSessionAfterParams& after);

// The entry of one code unit as both documents write it: display name
// "<type> <name>", unique id, ABAP type, positions (0, 0), not anonymous.
// No hash, no status.
http::BuildMethod makeBuildMethod(const MethodRow& row);

// The clock the hashes of build-map methods take their time from.
using PayloadClock = std::function<std::chrono::system_clock::time_point()>;

// One build map per package of `table` (columns TYPE, CLAS, METHODTYPE, METHOD,
// PACKAGE, all text), read with one statement; a file per object of the package,
// its methods in row order, each hashed with its name, type and the clock's time
// when it is made. Neither maps nor files come in a defined order. A NULL in a
// column throws std::bad_optional_access, a failed step
// std::bad_expected_access<SqliteExecError>; nothing is returned then.
// `table` is a program constant.
std::vector<http::BuildMap> makeBuildMapModules(sqlite3xt::Db& db, std::string_view table,
                                                std::string_view customerId, const http::BuildSessionParams& params,
                                                const BuildSessionAfterParams& after, const PayloadClock& now = {});

} // namespace zl::abap
