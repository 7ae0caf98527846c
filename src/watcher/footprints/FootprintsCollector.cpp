/*
 * Builds a footprints database in memory that links what STAD recorded as started to the objects
 * SCMON recorded as called, then saves it to a file. Init() sets the read parameters and creates
 * the staging tables; Collect() fetches the data and derives table after table from it with SQL.
 * The constant arrays near the top drive this derivation: the table names in them tie one step's
 * output to a later step's input, so a renamed table has to be changed in each place that mentions
 * it.
 */
#include "FootprintsCollector.h"

#include "FootprintsFiles.h"
#include "config/G_Config.h"
#include "crypto/Utils.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/FileLock.h"
#include "util/ILogger.h"
#include "util/PE32Util.h"
#include "util/UtcTime.h"
#include "util/RunTimer.h"
#include "footprints/FootprintsException.h"
#include "footprints/sapdata/ScmonDataSource.h"
#include "footprints/sapdata/StadDataSource.h"
#include "footprints/sapdata/StagingTables.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gsl/assert>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace zl::abap {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using Collector = FootprintsCollector;

// For each of these root types Collect() builds a separate SCMON table; the rootType values in the
// two arrays below have to be among them.
constexpr std::array<char, 4> kScmonRootTypes{'C', 'S', 'T', 'O'};

// The object type written into the added rows, and the root type whose roots receive them.
const std::array<Collector::ExtraScmonView, 2> kExtraScmonViews{{{"PROG", 'S'}, {"FUNC", 'C'}}};

// The kind names the resulting SCMON_ table. The last field is the STAD column that holds the name
// to compare with SCMON's ROOTNAME, and it differs between the four STAD tables.
const std::array<Collector::ScmonView, 4> kScmonViews{{{"ODAT", "ODATs", 'O', "NAME"},
                                                       {"PROG", "PROGs", 'S', "REPORT"},
                                                       {"RFC", "RFCs", 'C', "FUNCTION_NAME"},
                                                       {"TCOD", "TCODs", 'T', "TCODE"}}};

// The column named here is both the grouping key and the name column of the resulting table, so
// CalledObjectView has to join on the same one.
const std::array<Collector::StadMinMaxView, 4> kStadMinMaxViews{{{"STAD_MIN_MAX_TCODs", "TCODs", "TCODE"},
                                                                 {"STAD_MIN_MAX_PROGs", "PROGs", "REPORT"},
                                                                 {"STAD_MIN_MAX_RFCs", "RFCs", "FUNCTION_NAME"},
                                                                 {"STAD_MIN_MAX_ODATs", "ODATs", "NAME"}}};

// The second field is written as a literal into the TYPE column of the result. OData roots appear
// there as IWSV, although the tables they come from carry ODAT in their names.
const std::array<Collector::CalledObjectView, 4> kCalledObjectViews{
    {{"CALL_OBJS_TCODs", "TCOD", "STAD_MIN_MAX_TCODs", "SCMON_TCOD_SUBs", "TCODE"},
     {"CALL_OBJS_PROGs", "PROG", "STAD_MIN_MAX_PROGs", "SCMON_PROG_SUBs", "REPORT"},
     {"CALL_OBJS_RFCs", "RFC", "STAD_MIN_MAX_RFCs", "SCMON_RFC_SUBs", "FUNCTION_NAME"},
     {"CALL_OBJS_ODATs", "IWSV", "STAD_MIN_MAX_ODATs", "SCMON_ODAT_SUBs", "NAME"}}};

// The service name starts right after the first "odata"; paths with "odata/sap"
// and the other OData paths are taken by the two halves of the UNION.
constexpr const char* kOdataSelect =
    "SELECT SERVER, TRANSID, STARTDATE, STARTTIME, ENDDATE, ENDTIME, TCODE, REPORT, TASKTYPE, DYNPRONR, ACCOUNT, "
    "MANDT, CONNECTION_ID, DESTINATION_NAME, HOST, METHOD, PATH, upper(substr(PATH, instr(PATH, 'odata') + 5, "
    "instr(substr(PATH, instr(PATH, 'odata') + 10), '/') + 5)) || '0001' as NAME FROM WebStats WHERE PATH LIKE "
    "'%odata/sap%' UNION SELECT SERVER, TRANSID, STARTDATE, STARTTIME, ENDDATE, ENDTIME, TCODE, REPORT, TASKTYPE, "
    "DYNPRONR, ACCOUNT, MANDT, CONNECTION_ID, DESTINATION_NAME, HOST, METHOD, PATH, upper(substr(PATH, instr(PATH, "
    "'odata') + 5, instr(substr(PATH, instr(PATH, 'odata') + 10), '/') + 5)) || '0001' as NAME FROM WebStats WHERE "
    "PATH LIKE '%odata%' AND PATH NOT LIKE '%odata/sap%'";

// {0} object type, {1} STAD min/max table, {2} substituted SCMON table, {3} STAD name column.
constexpr const char* kCalledObjectSelect =
    "SELECT a.STARTDATE, a.STARTTIME, a.ENDDATE, a.ENDTIME, '{0}' AS TYPE, b.ROOTNAME AS NAME, b.PROCTYPE AS "
    "CALLED_TYPE, b.PROCNAME AS CALLED_NAME, b.CLASSNAME AS CALLED_CLASS, CASE WHEN b.PROCTYPE = 'INCL' AND "
    "b.OBJECT = 'FUGR' THEN b.OBJ_NAME ELSE '' END AS CALLED_PARENT FROM {1} AS a INNER JOIN {2} AS b ON a.{3} = "
    "b.ROOTNAME WHERE b.PROCTYPE IN ('METH', 'FUNC', 'PROG', 'INCL')UNION SELECT a.STARTDATE, a.STARTTIME, "
    "a.ENDDATE, a.ENDTIME, '{0}' AS TYPE, b.ROOTNAME AS NAME, b.OBJECT AS CALLED_TYPE, b.OBJ_NAME AS CALLED_NAME, "
    "b.CLASSNAME as CALLED_CLASS, '' AS CALLED_PARENT FROM {1} AS a INNER JOIN {2} AS b ON a.{3} = b.ROOTNAME WHERE "
    "b.PROCTYPE = 'FORM'";

// A configured, non-empty override wins over the computed value.
void applyOverride(std::string& value, const std::optional<std::string>& configured)
{
    if (configured && !configured->empty())
        value = *configured;
}

} // namespace

// Formats the length as hours, minutes and seconds, rounded up so that the read does not stop
// short of the end. For example, 3725.4 s become 3726 s and give "010206", and 25 hours give
// "250000". A negative span shorter than a second rounds up to zero and passes; from minus one
// second on it throws.
std::string make_read_time(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end)
{
    const auto length = std::chrono::ceil<std::chrono::seconds>(end - start);
    if (length < std::chrono::seconds::zero())
        throw FootprintsException("ReadTime is negative");
    // Hours are not wrapped at a day: a window SAP cannot read is refused by SAP, not shortened here.
    const long long total = length.count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld%02lld%02lld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

// Each override replaces its own value and nothing else: the length is computed from `start` and
// `end`, so a configured start date or time moves the read without changing its length. The length
// is computed before the overrides apply, so a negative span throws even when a read time is
// configured.
StadReadParameters makeStadReadParameters(std::chrono::system_clock::time_point start,
                                          std::chrono::system_clock::time_point end,
                                          const config::FootprintsSection& footprints)
{
    // fmt would write the time points in local time; SAP expects the UTC fields.
    StadReadParameters parameters{util::utcSapDate(start), util::utcSapTime(start), make_read_time(start, end)};
    applyOverride(parameters.startDate, footprints.readstartdate);
    applyOverride(parameters.startTime, footprints.readstarttime);
    applyOverride(parameters.length, footprints.readtime);
    return parameters;
}

FootprintsCollector::FootprintsCollector(const config::pipeline* pipeline, std::chrono::system_clock::time_point start,
                                         std::chrono::system_clock::time_point end, rfccpp::RfcConn* connection,
                                         std::unique_ptr<IStadDataSource> stad, std::unique_ptr<IScmonDataSource> scmon,
                                         std::shared_ptr<util::ILogger> logger,
                                         std::vector<config::TypeQuery> typeQueries)
    : logger_(std::move(logger)), pipeline_(pipeline), start_(start), end_(end), connection_(connection),
      stad_(std::move(stad)), scmon_(std::move(scmon)), typeQueries_(std::move(typeQueries))
{
    // The checks look at the members because the logger and both data sources have already been
    // moved out of the parameters.
    Expects(logger_ != nullptr);
    Expects(connection_ != nullptr);
    Expects(pipeline_ != nullptr);
    Expects(stad_ != nullptr && scmon_ != nullptr);
}

// Defaulted here, where the headers of the database and data source types are included: destroying
// a unique_ptr needs the complete type.
FootprintsCollector::~FootprintsCollector() = default;

void FootprintsCollector::logMemoryUsage() const { util::pe32::LogMemoryUsage(logger_); }

// Has to run before each Collect(), which relies on the read parameters and the open database set
// here and closes that database at its end.
void FootprintsCollector::Init()
{
    logMemoryUsage();
    logger_->debug("Initialize footprints collector for pipeline: {}", pipeline_->name);
    auto parameters = makeStadReadParameters(start_, end_, config::getG_Config().footprints);
    readStartDate_ = std::move(parameters.startDate);
    readStartTime_ = std::move(parameters.startTime);
    readTime_ = std::move(parameters.length);
    InitDb();
    scmon_->CheckScmonConfig();
}

void FootprintsCollector::InitDb()
{
    const auto start = steady_clock::now();
    dbPath_ = footprintsDbPath(pipeline_->name);
    // Group-shared like the other pipeline folders, so the service account may write there.
    util::createLockFolders(dbPath_.parent_path());
    // Releases a database left from an earlier run first; otherwise the assignment below would
    // build the new one while the old one still holds its memory.
    db_.reset();
    // The working database lives in memory, so nothing reaches dbPath_ before SaveFootprintsDb()
    // and a collection that fails earlier leaves the file there as it was.
    db_ = std::make_unique<sqlite3xt::Db>(":memory:", logger_,
                                          crypto::getUnprotectedBlob(config::getG_Config().settings.key),
                                          sqlite3xt::Mode::ReadWriteCreateUri);
    for (const auto& layout : collectorStagingTables) {
        logger_->debug("Creating table: {}", layout.name);
        std::string script = makeDropTableSql(layout.name).str();
        sqlite3xt::appendSql(script, makeCreateTableSql(layout.name, layout.columns).str());
        db_->exec(script).value();
    }
    logger_->debug("Initialized footprints database. Time taken={:%T}", util::elapsedSince(start));
}

// The order of the steps matters. The four extracts need the fetched STAD data, createScmonTypes()
// joins their results with the SCMON tables per root type, and the called-object tables at the end
// join the min/max tables with the substituted SCMON tables.
void FootprintsCollector::Collect()
{
    logMemoryUsage();
    stad_->FetchStadData(*db_, readStartDate_, readStartTime_, readTime_);
    logMemoryUsage();
    ExtractProgsFromAllStats();
    ExtractTcodsFromAllStats();
    ExtractRfcsFromRfcStats();
    ExtractOdatsFromWebStats();
    logMemoryUsage();
    scmon_->FetchScmonData(*db_, readStartDate_);
    logMemoryUsage();
    for (const char rootType : kScmonRootTypes)
        CreateScmonView(rootType);
    // Inserts into tables that the loop above has just created; run earlier, the added rows would
    // have no table to go to or would be lost when it is recreated.
    for (const auto& view : kExtraScmonViews)
        CreateExtraScmonView(view);
    createScmonTypes();
    SubstituteScmonProctypes();
    logMemoryUsage();
    createStadMinMaxViews();
    createCalledObjectViews();
    logMemoryUsage();
    SaveFootprintsDb();
    logMemoryUsage();
}

// Replaces `target` with a copy of the rows that `select` returns. The result is a table, also
// where the calling method speaks of a view, so rows added to the source later do not show up in
// it. The commit comes after the script has succeeded, so a failed script is not committed.
void FootprintsCollector::createTableFromSelect(const std::string& target, const std::string& select)
{
    const std::string script = sqlite3xt::recreateTableAs(target, sqlite3xt::SqlStatement(select));
    sqlite3xt::Transaction transaction(*db_, logger_, target);
    db_->exec(script).value();
    transaction.commit().value();
}

void FootprintsCollector::ExtractProgsFromAllStats()
{
    logger_->debug("Creating table: {}", "PROGs");
    createTableFromSelect("PROGs", "SELECT * FROM AllStats WHERE TASKTYPE IN ('D', 'S', 'T')");
}

// The filter looks at another column than the one for PROGs, so one AllStats record can land in
// both tables.
void FootprintsCollector::ExtractTcodsFromAllStats()
{
    logger_->debug("Creating table: {}", "TCODs");
    createTableFromSelect("TCODs", "SELECT * FROM AllStats WHERE TCODE <> ''");
}

void FootprintsCollector::ExtractRfcsFromRfcStats()
{
    logger_->debug("Creating table: {}", "RFCs");
    createTableFromSelect("RFCs", "SELECT * FROM RfcStats");
}

void FootprintsCollector::ExtractOdatsFromWebStats()
{
    logger_->debug("Creating table: {}", "ODATs");
    // For the path /sap/opu/odata/sap/ZSRV/Items the first 'odata' is at position 10. The text
    // from position 20 is ZSRV/Items with its slash at 5, so 10 characters are taken from position
    // 15, and NAME becomes /SAP/ZSRV/0001.
    createTableFromSelect("ODATs", kOdataSelect);
}

// The name built here has to match the one CreateExtraScmonView() inserts into and the
// SCMON_VDATA_ prefix that CreateScmonType() spells out in its query.
void FootprintsCollector::CreateScmonView(char rootType)
{
    const std::string target = fmt::format("{}_{}", kScmonTable, rootType);
    logger_->debug("Creating table: {}", target);
    const auto start = steady_clock::now();
    createTableFromSelect(target, fmt::format("SELECT * FROM {} WHERE ROOTTYPE='{}'", kScmonTable, rootType));
    logger_->debug("Done creating table {}. Time taken={:%T}", target, util::elapsedSince(start));
}

// Adds one row per matching root in which the root appears as its own called object, so that the
// started program or function itself is listed beside what it calls. A root ZREP of type S gets a
// row with ZREP as program, object and procedure name and PROG as both types; PROG and FUNC are
// among the procedure types kCalledObjectSelect accepts.
void FootprintsCollector::CreateExtraScmonView(const ExtraScmonView& view)
{
    const std::string target = fmt::format("{}_{}", kScmonTable, view.rootType);
    logger_->debug("Create extra scmon types. Source={}. Target={}", kScmonTable, target);
    const auto start = steady_clock::now();
    const auto layout = findStagingTableLayout(kScmonTable);
    if (layout == collectorStagingTables.end())
        throw std::runtime_error(fmt::format("Table not found in schema: {}", kScmonTable));

    // With a single MIN beside them, SQLite takes the bare columns from the
    // root's first stored row; the HAVING keeps roots whose first row has the type.
    sqlite3xt::Statement select(
        *db_,
        sqlite3xt::SqlStatement(fmt::format("SELECT * FROM {} GROUP BY ROOTNAME HAVING ROOTTYPE='{}' AND MIN(ROWID) "
                                            "ORDER BY ROWID",
                                            kScmonTable, view.rootType)),
        logger_);
    sqlite3xt::Statement insert(*db_, makeInsertSql(target, layout->columnNames()), logger_);
    // Zero-based positions in the layout of kScmonTable; a column inserted or moved there shifts
    // them. Bind parameters count from one, hence the i + 1 below.
    enum : int { kRootName = 7, kProgName = 8, kObject = 9, kObjName = 10, kProcType = 11, kProcName = 12 };
    const int columns = static_cast<int>(layout->columns.size());
    while (select.step() == 100) { // SQLITE_ROW
        for (int i = 0; i < columns; ++i) {
            if (i == kProgName || i == kObjName || i == kProcName)
                insert.bindColumnOf(i + 1, select, kRootName).value();
            else if (i == kObject || i == kProcType)
                insert.bind(i + 1, view.procType).value();
            else
                insert.bindColumnOf(i + 1, select, i).value();
        }
        insert.execute().value();
    }
    logger_->debug("Done creating extra scmon types. Time taken={:%T}", util::elapsedSince(start));
}

// Keeps the SCMON rows whose root was also seen by STAD on the same day, which drops activity
// outside the recorded calls. Three STAD records of ZREP on one day would match one SCMON row
// three times; DISTINCT brings that back to one.
void FootprintsCollector::CreateScmonType(const ScmonView& view)
{
    const std::string target = fmt::format("SCMON_{}", view.kind);
    logger_->debug("Creating table: {}", target);
    const auto start = steady_clock::now();
    createTableFromSelect(target, fmt::format("SELECT DISTINCT s1.* FROM SCMON_VDATA_{} s1 JOIN {} s2 ON s1.SLICESTART "
                                              "= s2.STARTDATE AND s1.ROOTNAME = s2.{}",
                                              view.rootType, view.stadTable, view.stadNameColumn));
    logger_->debug("Done creating table: {}. Time taken={:%T}", target, util::elapsedSince(start));
}

void FootprintsCollector::createScmonTypes()
{
    for (const auto& view : kScmonViews)
        CreateScmonType(view);
}

// Collapses the STAD records to one row per name, so that the join with SCMON later gives a called
// object one time span instead of one for each record of its root.
void FootprintsCollector::CreateStadMinMaxView(const StadMinMaxView& view)
{
    logger_->debug("Creating table: {}", view.target);
    const auto start = steady_clock::now();
    createTableFromSelect(view.target,
                          fmt::format("SELECT {0}, MIN(STARTDATE) AS STARTDATE, MIN(STARTTIME) AS STARTTIME, "
                                      "MAX(ENDDATE) AS ENDDATE, MAX(ENDTIME) AS ENDTIME FROM {1} GROUP BY {0}",
                                      view.nameColumn, view.source));
    logger_->debug("Done creating table: {}. Time taken={:%T}", view.target, util::elapsedSince(start));
}

void FootprintsCollector::createStadMinMaxViews()
{
    for (const auto& view : kStadMinMaxViews)
        CreateStadMinMaxView(view);
}

// Lists the objects called by each root found in both tables; the inner join drops a name that
// only one side knows. The four format arguments fill {0} to {3} by position, so their order has
// to follow the placeholders.
void FootprintsCollector::CreateCalledObjectView(const CalledObjectView& view)
{
    logger_->debug("Creating table: {}", view.target);
    const auto start = steady_clock::now();
    // FORM rows are reported as the object that contains them, not by their own name. As UNION
    // removes duplicates, two forms of one program with the same class name end up as a single
    // row.
    createTableFromSelect(view.target, fmt::format(kCalledObjectSelect, view.objectType, view.stadMinMaxTable,
                                                   view.substitutedScmonTable, view.stadNameColumn));
    logger_->debug("Done creating table: {}. Time taken={:%T}", view.target, util::elapsedSince(start));
}

void FootprintsCollector::createCalledObjectViews()
{
    for (const auto& view : kCalledObjectViews)
        CreateCalledObjectView(view);
}

// The folder of dbPath_ was created by InitDb(). Releasing the database afterwards frees its
// memory and means that another Collect() needs a new Init(); if saving throws, the database stays
// open.
void FootprintsCollector::SaveFootprintsDb()
{
    const auto start = steady_clock::now();
    db_->saveToFile(dbPath_).value();
    db_.reset();
    logger_->debug("Saved footprints database to: {}. Time taken={:%T}", dbPath_.string(), util::elapsedSince(start));
}

} // namespace zl::abap
