#pragma once
// The SQLite tables the footprints collection copies SAP data into before it
// derives the footprints in SQL: the STAD read parameters and records, and the
// SCMON call-monitor rows. Their layouts are program constants; the SQL texts
// insert names verbatim, which is safe only because the names are our own.
#include "sqlite3xt/SqlText.h"

#include <string>
#include <string_view>
#include <vector>

namespace zl::abap {

// The SAP call-monitor table, and the staging table that copies it.
inline constexpr const char* kScmonTable = "SCMON_VDATA";

struct StagingColumn {
    std::string name;
    std::string sqlType; // written as it stands into CREATE TABLE, constraints included
};

struct StagingTableLayout {
    std::string name;
    std::vector<StagingColumn> columns; // in table order

    std::vector<std::string> columnNames() const;
};

// GetStadData, SCMON_VDATA, AllStats, RfcStats, WebStats: the collector creates them in this order.
extern const std::vector<StagingTableLayout> collectorStagingTables;
// GetStadData, AllStats, RfcStats, WebStats: the STAD data source.
extern const std::vector<StagingTableLayout> stadStagingTables;
// SCMON_VDATA: the SCMON data sources.
extern const std::vector<StagingTableLayout> scmonStagingTables;

// The first layout of collectorStagingTables with exactly that name (case
// matters), or its end.
std::vector<StagingTableLayout>::const_iterator findStagingTableLayout(const std::string& name);
// The layout of `group` with exactly that name; throws std::invalid_argument
// "Table not found in schema: {}" when there is none.
const StagingTableLayout& requireStagingTableLayout(const std::vector<StagingTableLayout>& group,
                                                    const std::string& name);

// "DROP TABLE IF EXISTS {};"
sqlite3xt::SqlStatement makeDropTableSql(std::string_view table);
// "CREATE TABLE {} (\n {});" with the columns as "name type" joined by ",\n".
sqlite3xt::SqlStatement makeCreateTableSql(std::string_view table, const std::vector<StagingColumn>& columns);
// "INSERT INTO {} ({}) VALUES (\n{});" with one positional "?" per name.
sqlite3xt::SqlStatement makeInsertSql(std::string_view table, const std::vector<std::string>& columnNames);

} // namespace zl::abap
