/*
 * Builds the staging layouts during program start and renders SQL text from them. Small builder
 * functions fill the layouts, the group vectors hold the results, and the lookups find one by
 * name. A layout's name and columns then go into the statement makers. CREATE and INSERT texts
 * keep the order of the list they are given, so the order inside a layout also decides which
 * parameter number a value is bound to.
 */
#include "StagingTables.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <stdexcept>

namespace zl::abap {

namespace {

constexpr const char* kTextNotNull = "TEXT NOT NULL";

std::vector<StagingColumn> textNotNull(std::initializer_list<const char*> names)
{
    std::vector<StagingColumn> columns;
    for (const char* name : names)
        columns.push_back({name, kTextNotNull});
    return columns;
}

// RfcStats and WebStats reuse this list as their first twelve columns, so an entry added here
// shifts the insert positions after it in all three tables.
std::vector<StagingColumn> allStatsColumns()
{
    return textNotNull({"SERVER", "TRANSID", "STARTDATE", "STARTTIME", "ENDDATE", "ENDTIME", "TCODE", "REPORT",
                        "TASKTYPE", "DYNPRONR", "ACCOUNT", "MANDT"});
}

// The twelve AllStats columns first, so the three record tables line up.
std::vector<StagingColumn> allStatsColumnsAnd(std::initializer_list<const char*> more)
{
    auto columns = allStatsColumns();
    for (auto& column : textNotNull(more))
        columns.push_back(std::move(column));
    return columns;
}

StagingTableLayout getStadData() { return {"GetStadData", textNotNull({"READ_START_DATE", "READ_START_TIME", "READ_TIME"})}; }

// Only the three leading ids refuse NULL; the other thirteen columns accept it, unlike the STAD
// tables, where each column is NOT NULL.
StagingTableLayout scmonVData()
{
    return {"SCMON_VDATA",
            {{"TRIGID", "INTEGER NOT NULL"},
             {"SUBID", "INTEGER NOT NULL"},
             {"SLICEID", "INTEGER NOT NULL"},
             {"SLICESTART", "TEXT"},
             {"SLICEEND", "TEXT"},
             {"SLICEGROUPID", "INTEGER"},
             {"ROOTTYPE", "TEXT"},
             {"ROOTNAME", "TEXT"},
             {"PROGNAME", "TEXT"},
             {"OBJECT", "TEXT"},
             {"OBJ_NAME", "TEXT"},
             {"PROCTYPE", "TEXT"},
             {"PROCNAME", "TEXT"},
             {"CLASSNAME", "TEXT"},
             {"COUNTER", "TEXT"},
             {"SUMMATION", "INTEGER"}}};
}

StagingTableLayout allStats() { return {"AllStats", allStatsColumns()}; }

StagingTableLayout rfcStats()
{
    return {"RfcStats",
            allStatsColumnsAnd({"FUNCTION_NAME", "PROGRAM_NAME", "CONNECTION_ID", "DESTINATION_NAME", "TIMESTAMP"})};
}

StagingTableLayout webStats()
{
    return {"WebStats", allStatsColumnsAnd({"CONNECTION_ID", "DESTINATION_NAME", "HOST", "METHOD", "PATH"})};
}

} // namespace

std::vector<std::string> StagingTableLayout::columnNames() const
{
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const auto& column : columns)
        names.push_back(column.name);
    return names;
}

// Each group owns its own copies, so an iterator into one must not be compared with the end of
// another. The groups are filled by dynamic initialization, so static initializers in other source
// files can't count on their contents.
const std::vector<StagingTableLayout> collectorStagingTables{getStadData(), scmonVData(), allStats(), rfcStats(),
                                                             webStats()};
const std::vector<StagingTableLayout> stadStagingTables{getStadData(), allStats(), rfcStats(), webStats()};
const std::vector<StagingTableLayout> scmonStagingTables{scmonVData()};

// Compare the result with collectorStagingTables.end() before dereferencing it.
std::vector<StagingTableLayout>::const_iterator findStagingTableLayout(const std::string& name)
{
    return std::find_if(collectorStagingTables.begin(), collectorStagingTables.end(),
                        [&](const StagingTableLayout& layout) { return layout.name == name; });
}

// The returned reference points into the group passed in, which must outlive it.
const StagingTableLayout& requireStagingTableLayout(const std::vector<StagingTableLayout>& group,
                                                    const std::string& name)
{
    const auto found = std::find_if(group.begin(), group.end(),
                                    [&](const StagingTableLayout& layout) { return layout.name == name; });
    if (found == group.end())
        throw std::invalid_argument(fmt::format("Table not found in schema: {}", name));
    return *found;
}

sqlite3xt::SqlStatement makeDropTableSql(std::string_view table)
{
    return sqlite3xt::SqlStatement(fmt::format("DROP TABLE IF EXISTS {};", table));
}

// Without IF NOT EXISTS the statement fails on an existing table, so drop that first. Only the
// first column gets a leading space.
sqlite3xt::SqlStatement makeCreateTableSql(std::string_view table, const std::vector<StagingColumn>& columns)
{
    std::vector<std::string> rendered;
    rendered.reserve(columns.size());
    for (const auto& column : columns)
        rendered.push_back(fmt::format("{} {}", column.name, column.sqlType));
    return sqlite3xt::SqlStatement(fmt::format("CREATE TABLE {} (\n {});", table, fmt::join(rendered, ",\n")));
}

// Three names give "?, ?, ?", bound as parameters 1 to 3 in list order. An empty list yields text
// that SQLite rejects.
sqlite3xt::SqlStatement makeInsertSql(std::string_view table, const std::vector<std::string>& columnNames)
{
    const std::vector<std::string_view> placeholders(columnNames.size(), "?");
    return sqlite3xt::SqlStatement(fmt::format("INSERT INTO {} ({}) VALUES (\n{});", table,
                                               fmt::join(columnNames, ", "), fmt::join(placeholders, ", ")));
}

} // namespace zl::abap
