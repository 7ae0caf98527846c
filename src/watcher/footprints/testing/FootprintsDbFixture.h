#pragma once
// Test support for the footprints processor and sender: the published
// configuration of the repository tests (installation key, user data, pipeline
// "P1"), and Footprints.db of a pipeline written as the collector leaves it:
// an encrypted file holding the four called-object tables.
#include "sqlite3xt/DbSqliteConnection.h"
#include "config/UserDataPaths.h"
#include "util/TextConversion.h"
#include "util/testing/CapturedLog.h"
#include "watcher/testing/RepositoryConfig.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace zl::abap::testing {

// One row of a called-object table, in column order.
struct CalledObjectRow {
    std::string startDate, startTime, endDate, endTime, type, name, calledType, calledName, calledClass,
        calledParent;
};

inline constexpr std::array<const char*, 4> kCalledObjectTables{"CALL_OBJS_TCODs", "CALL_OBJS_PROGs",
                                                                "CALL_OBJS_RFCs", "CALL_OBJS_ODATs"};

inline std::string sqlText(const std::string& value)
{
    std::string quoted = "'";
    for (char c : value)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Replaces the pipeline's Footprints.db by one holding the four called-object
// tables (each empty unless `rows` names it) and `extra` SQL after them.
inline void writeFootprintsDb(const std::string& pipeline,
                              const std::map<std::string, std::vector<CalledObjectRow>>& rows,
                              const std::string& extra = {})
{
    CapturedLog log;
    table::DbSqliteConnection db(table::DB_USAGE_FOOTPRINTS, util::toBstr(pipeline), L"Footprints",
                                 log.iLogger().get());
    if (db.dbFileExists())
        db.DropDbFile();
    std::string sql;
    for (const char* table : kCalledObjectTables) {
        sql += std::string("CREATE TABLE ") + table +
               "(STARTDATE TEXT, STARTTIME TEXT, ENDDATE TEXT, ENDTIME TEXT, TYPE TEXT, NAME TEXT, "
               "CALLED_TYPE TEXT, CALLED_NAME TEXT, CALLED_CLASS TEXT, CALLED_PARENT TEXT);\n";
        const auto found = rows.find(table);
        if (found == rows.end())
            continue;
        for (const CalledObjectRow& r : found->second)
            sql += std::string("INSERT INTO ") + table + " VALUES (" + sqlText(r.startDate) + ", " +
                   sqlText(r.startTime) + ", " + sqlText(r.endDate) + ", " + sqlText(r.endTime) + ", " +
                   sqlText(r.type) + ", " + sqlText(r.name) + ", " + sqlText(r.calledType) + ", " +
                   sqlText(r.calledName) + ", " + sqlText(r.calledClass) + ", " + sqlText(r.calledParent) +
                   ");\n";
    }
    db.ExecuteCommand(util::toBstr(sql + extra));
}

// The pipeline's Footprints.db and Footprints.json folder.
inline std::filesystem::path footprintsFolder(const std::string& pipeline)
{
    return util::getPrivateDir(util::getUserDataDir()) / "Footprints" / pipeline;
}

// Starts a test without what an earlier test of the same process left there.
inline void clearFootprintsFolder(const std::string& pipeline)
{
    std::filesystem::remove_all(footprintsFolder(pipeline));
    std::filesystem::create_directories(footprintsFolder(pipeline));
}

class FootprintsDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        publishRepositoryConfig();
        pipeline = &config::getG_Config().pipeline.at(0);
        clearFootprintsFolder(pipeline->name);
    }

    const config::pipeline* pipeline = nullptr;
    CapturedLog log;
};

} // namespace zl::abap::testing
