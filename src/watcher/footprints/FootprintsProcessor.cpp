/*
 * Turns the calls collected in Footprints.db into the JSON document for the backend. Process first
 * reads the called-object tables one by one into hitGroups_, which gathers procedure ids under a
 * time span and a calling object. CreateFootprints then numbers the ids, writes each group as one
 * hit that refers to its methods by number, and replaces the JSON file. The groups are never
 * cleared here, so a second Process on the same object would write the earlier hits again.
 */
#include "FootprintsProcessor.h"

#include "FootprintsDocumentFile.h"
#include "FootprintsFiles.h"
#include "config/ConfigModel.h"
#include "sqlite3xt/DbSqliteConnection.h"
#include "sqlite3xt/IRecSet.h"
#include "table/FieldNameMap.h"
#include "table/SqlTable.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "util/PE32Util.h"
#include "util/TextConversion.h"
#include "util/UtcTime.h"
#include "util/RunTimer.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/chrono.h>
#include <gsl/assert>

#include <algorithm>
#include <array>
#include <optional>

namespace zl::abap {

namespace {

using namespace std::chrono;
namespace footprint = http::footprint;

// The called-object tables of Footprints.db, in the order they are read.
constexpr std::array<const char*, 4> kCalledObjectTables{"CALL_OBJS_PROGs", "CALL_OBJS_TCODs", "CALL_OBJS_RFCs",
                                                         "CALL_OBJS_ODATs"};

// The enumerators index kColumnNames and the arrays of fields and values in ReadSource, so both
// lists must keep the same order: CalledName is 7, and kColumnNames[7] is CALLED_NAME.
enum CalledObjectColumn {
    StartDate, StartTime, EndDate, EndTime, Type, Name, CalledType, CalledName, CalledClass, CalledParent
};
constexpr std::array<const wchar_t*, 10> kColumnNames{L"STARTDATE", L"STARTTIME", L"ENDDATE", L"ENDTIME",
                                                      L"TYPE", L"NAME", L"CALLED_TYPE", L"CALLED_NAME",
                                                      L"CALLED_CLASS", L"CALLED_PARENT"};

// "YYYY-MM-DD" and "HH:MM:SS" of a STAD record as UTC.
std::optional<sys_seconds> stadTime(const std::string& date, const std::string& time)
{
    return util::parseUtc(date + " " + time, "%Y-%m-%d %H:%M:%S");
}

// The table layer reads a missing file, table or column as no rows; a batch
// must not pass for one without footprints because of that.
[[noreturn]] void throwMissing(const std::wstring& what, const std::string& table)
{
    throw util::TableException(what + L" missing in the footprints database: " + util::fromUtf8(table));
}

std::string newExecutionId()
{
    boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

} // namespace

// A method is told apart by its class and an include by its parent: METH, DO_IT, ZCL_A gives
// "METH|ZCL_A|DO_IT". An include without a parent and all other types get two parts, as in
// "PROG|ZREPORT".
std::string procedureId(const std::string& calledType, const std::string& calledName, const std::string& calledClass,
                        const std::string& calledParent)
{
    if (calledType == "METH")
        return calledType + "|" + calledClass + "|" + calledName;
    if (calledType == "INCL" && !calledParent.empty())
        return calledType + "|" + calledParent + "|" + calledName;
    return calledType + "|" + calledName;
}

std::size_t HitKeyHash::operator()(const HitKey& key) const noexcept
{
    std::size_t seed = 0;
    // Each step mixes in the seed so far, so the position of a field counts. A plain XOR of the
    // hashes would cancel start against end whenever they are equal, which backendHitSpan often
    // produces for short hits.
    const auto combine = [&seed](std::size_t hash) { seed ^= hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    combine(std::hash<std::int64_t>{}(key.start));
    combine(std::hash<std::int64_t>{}(key.end));
    combine(std::hash<std::string>{}(key.type));
    combine(std::hash<std::string>{}(key.name));
    return seed;
}

// Moves a span to the backend's clock, rounding the start up and the end down so that it does not
// reach beyond the exact one. With 100 to 103 and an offset of 1.4 s, the exact span is 101.4 to
// 104.4 and the result 102 to 104.
std::pair<std::int64_t, std::int64_t> backendHitSpan(sys_seconds start, sys_seconds end, nanoseconds clockOffset)
{
    // The times are whole seconds, so rounding the offset rounds the sum; in
    // nanoseconds, years past 2262 would not fit.
    const std::int64_t hitStart = (start + ceil<seconds>(clockOffset)).time_since_epoch().count();
    const std::int64_t hitEnd = (end + floor<seconds>(clockOffset)).time_since_epoch().count();
    // Rounding inwards can turn a short span around: 100 to 100 with 1.4 s gives 102 and 101. The
    // end is then lifted to the start, 102 to 102.
    return {hitStart, std::max(hitStart, hitEnd)};
}

FootprintsProcessor::FootprintsProcessor(const config::pipeline* pipeline,
                                         gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                         nanoseconds clockOffset, seconds collectionInterval)
    : logger_(std::move(logger)), pipeline_(pipeline), clockOffset_(clockOffset),
      collectionInterval_(collectionInterval)
{
    // Only the pointer is kept, so the pipeline must outlive the processor.
    Expects(pipeline_ != nullptr);
}

void FootprintsProcessor::Process()
{
    logger_->debug("Start footprints processor");
    const auto started = steady_clock::now();
    util::pe32::LogMemoryUsage(logger_);
    // The tables fill the same map, so calls of one object in one time span end up in one hit even
    // when they come from different tables.
    for (const char* table : kCalledObjectTables)
        ReadSource(table);
    util::pe32::LogMemoryUsage(logger_);
    CreateFootprints();
    logger_->debug("Done footprints processor. Time taken={:%T}", util::elapsedSince(started));
}

void FootprintsProcessor::ReadSource(const std::string& table)
{
    logger_->debug("Read source: {}", table);
    {
        table::DbSqliteConnection connection(table::DB_USAGE_FOOTPRINTS, util::toBstr(pipeline_->name),
                                             L"Footprints", logger_.get());
        if (!connection.dbFileExists())
            throw util::TableException(L"Footprints database not found: " +
                                       util::toWStringOrEmpty(connection.getDbDirOrFilePath()));
        if (!connection.TableExists(util::toBstr(table), nullptr))
            throwMissing(L"Table", table);
        const auto source = table::makeSqlTable(util::toBstr(table), &connection, logger_);
        // Declared after the table, so it lets go of the table first on every way out.
        table::IRecSet recordSet(source.get());
        source->OpenForRead(&recordSet, table::OPEN_TBL_SELECT, 0);
        // Looked up once before the rows are read, so a missing column is reported even for a
        // table without rows.
        std::array<table::IField*, kColumnNames.size()> fields{};
        for (std::size_t i = 0; i < kColumnNames.size(); ++i)
            if (!(fields[i] = table::FieldNameMap::find(*source->getFieldList(), kColumnNames[i])))
                throwMissing(L"Column " + std::wstring(kColumnNames[i]) + L" of table", table);

        std::array<std::string, kColumnNames.size()> values;
        for (; !source->isEof(); source->getNextRow()) {
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = util::toUtf8(source->getFieldValue(fields[i]));
            const auto start = stadTime(values[StartDate], values[StartTime]);
            const auto end = stadTime(values[EndDate], values[EndTime]);
            if (!start || !end) {
                // Read as the epoch, the row would be uploaded as a hit in 1970.
                logger_->warn("Skipping a row of {} with TYPE={} NAME={}: unreadable time span '{} {}' - '{} {}'",
                              table, values[Type], values[Name], values[StartDate], values[StartTime],
                              values[EndDate], values[EndTime]);
                // The step to the next row is in the loop header, so skipping a row still moves
                // on.
                continue;
            }
            const auto [hitStart, hitEnd] = backendHitSpan(*start, *end, clockOffset_);
            // Spares the formatting of four times per row when trace is off.
            if (logger_->shouldLog(spdlog::level::trace))
                logger_->trace("{}_{}: Start SAP={}. End SAP={}. Start Clock Sync={}. End Clock Sync={}", values[Type],
                               values[Name], util::formatUtc("%F %T", *start), util::formatUtc("%F %T", *end),
                               util::formatUtc("%F %T", sys_seconds(seconds(hitStart))),
                               util::formatUtc("%F %T", sys_seconds(seconds(hitEnd))));
            // The key holds the times after the shift to the backend's clock. Rows that agree in
            // span, type and name add their procedure to the same group.
            hitGroups_[HitKey{hitStart, hitEnd, values[Type], values[Name]}].insert(
                procedureId(values[CalledType], values[CalledName], values[CalledClass], values[CalledParent]));
        }
        logger_->debug("Done reading source: {}", table);
    }
}

// Without any groups the file is still replaced, by a document whose one execution has no hits.
void FootprintsProcessor::CreateFootprints()
{
    logger_->debug("Create footprints");
    const auto started = steady_clock::now();
    util::pe32::LogMemoryUsage(logger_);

    document_.formatVersion = std::string(footprint::currentFormatVersion);
    document_.agentId = "ZL.ABAP";
    document_.timedFootprintsCollectionIntervalSeconds = collectionInterval_.count();

    // The whole batch is one execution under a new random id.
    footprint::Execution execution{.executionId = newExecutionId(), .hits = {}};
    std::unordered_map<std::string, int> numbers;
    for (const auto& [key, ids] : hitGroups_) {
        footprint::Interval hit{.start = key.start, .end = key.end, .context = key.name, .contextType = key.type,
                                .methods = {}};
        hit.methods.reserve(ids.size());
        // The current size is taken before the insertion: a new id gets the next free number, a
        // known one keeps its own. Ids met in the order A, B, A, C yield 0, 1, 0, 2, so the
        // numbers have no gaps.
        for (const auto& id : ids)
            hit.methods.push_back(numbers.try_emplace(id, static_cast<int>(numbers.size())).first->second);
        // A group can mix ids numbered for earlier hits with new ones, so its numbers may come as
        // 5, 0, 3.
        std::ranges::sort(hit.methods);
        execution.hits.push_back(std::move(hit));
    }
    document_.executions.push_back(std::move(execution));
    // The numbers run from 0 to size - 1, so each slot is filled exactly once and methods[n] is
    // the id that the hits call n.
    document_.methods.resize(numbers.size());
    for (auto& [id, number] : numbers)
        document_.methods[static_cast<std::size_t>(number)] = id;

    const auto path = footprintsJsonPath(pipeline_->name);
    logger_->debug("Save footprints to: {}", path.string());
    replaceDocumentFile(path, footprint::toFileText(document_));

    util::pe32::LogMemoryUsage(logger_);
    logger_->debug("Done create footprints. Time taken={:%T}", util::elapsedSince(started));
}

} // namespace zl::abap
