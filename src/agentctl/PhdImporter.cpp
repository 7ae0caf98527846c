/*
 * Collects usage counts into records_, gives each record an object type by looking its name up in
 * SAP repository tables, filters the list and stores it in a SQLite table. The order of the calls
 * matters because all steps share records_: reading comes first, then typing, then aggregation and
 * filtering. Typing by path shortens names, so it can leave several records of one name and type
 * for the aggregation to join. The table lookups run through readColumn, which hands over one
 * column value at a time.
 */
#include "PhdImporter.h"

#include <config/TypeMatching.h>
#include <config/UserDataPaths.h>
#include <rfccpp/RfcConn.h>
#include <sqlite3xt/DbSqliteConnection.h>
#include <table/DSR3Table.h>
#include <sqlite3xt/IRecSet.h>
#include <table/SqlTable.h>
#include <util/ILogger.h>
#include <util/SaturatedSum.h>
#include <util/SingleWriterMultipleReaderGuard.h>
#include <util/TextConversion.h>

#include <algorithm>
#include <fmt/chrono.h>
#include <functional>
#include <regex>
#include <unordered_map>
#include <unordered_set>

namespace zl::abap::cli {

namespace fs = std::filesystem;

// A lookup in which the whole record name has to equal a value of `field`, case included.
// selectValue and selectSign are read only when selectField is set, so the three are given
// together or left out together.
struct PhdImporter::ExactTyping {
    const char* type;
    const wchar_t* table;
    const wchar_t* field;
    // An optional selection on one field: {field, value, "I" include / "E" exclude}.
    const wchar_t* selectField = nullptr;
    const wchar_t* selectValue = nullptr;
    const wchar_t* selectSign = nullptr;
};

// A lookup for names that are URL paths. `pattern` needs a first capture group, because typeByPath
// takes it both as the key into the list and as the record's new name. knownName is called for
// each value that is not empty, so it must be set.
struct PhdImporter::PathTyping {
    const char* type;
    const wchar_t* table;
    const wchar_t* field;
    const wchar_t* tadirObject; // TADIR entries of this object type only; null: the whole table
    const char* pattern;
    std::function<std::string(std::string)> knownName; // a value read as the list holds it
};

namespace {

class Stopwatch {
public:
    std::chrono::milliseconds elapsed() const
    {
        // The millisecond unit is what makes {:%T} print three decimals, as in 00:00:01.250.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    }

private:
    // Set on construction, so declaring a Stopwatch starts it. A steady clock is not disturbed
    // when the system time is changed.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Every value of `field` in the rows `prepare` selects.
void readColumn(rfccpp::RfcConn& connection, const std::shared_ptr<util::ILogger>& logger, const wchar_t* tableName,
                const wchar_t* field, const std::function<void(table::DSR3Table&)>& prepare,
                const std::function<void(const std::string&)>& take)
{
    const auto sapTable = table::makeUniqueDSR3Table(tableName, &connection, logger);
    sapTable->addColumn(field);
    if (prepare)
        prepare(*sapTable);
    // Declared after the table, so it lets go of the table first on every way out.
    table::IRecSet recordSet;
    recordSet.setTable(sapTable.get());
    sapTable->OpenForRead(&recordSet, table::OPEN_TBL_SELECT, 0);
    const _bstr_t fieldName(field);
    while (!sapTable->isEof()) {
        take(util::toUtf8(sapTable->getFieldValue(fieldName)));
        sapTable->getNextRow();
    }
}

std::string trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    // Text of nothing but blanks ends here; otherwise npos would reach substr, which throws
    // std::out_of_range.
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// The service name of a TADIR IWSV entry: its last four characters are the version.
std::string serviceWithoutVersion(std::string value)
{
    // "ZSALES_SRV 0001" loses "0001" here and the blank before it in trimmed. The size check
    // matters because size() - 4 would wrap around on a shorter value.
    if (value.size() >= 4)
        value.resize(value.size() - 4);
    return trimmed(value);
}

std::string unchanged(std::string value) { return value; }

} // namespace

PhdImporter::PhdImporter(fs::path directory, config::rfc qas, config::rfc prd, config::RfcDataSection rfcdata,
                         std::shared_ptr<util::ILogger> logger)
    : directory_(std::move(directory)), qas_(std::move(qas)), prd_(std::move(prd)), rfcdata_(std::move(rfcdata)),
      logger_(std::move(logger))
{
}

void PhdImporter::mergeFileRecords(const std::vector<PhdRecord>& fileRecords)
{
    // Holds positions and not pointers, because push_back below can move the records.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < records_.size(); ++i)
        index.emplace(records_[i].name, i);
    for (const auto& record : fileRecords) {
        // records_.size() is the position the record gets if it is appended, so a repeat later in
        // the same batch finds it. A record already present keeps its type and only its count
        // grows.
        const auto [it, inserted] = index.emplace(record.name, records_.size());
        if (inserted)
            records_.push_back(record);
        else
            records_[it->second].count = util::addSaturated(records_[it->second].count, record.count);
    }
}

void PhdImporter::readDirectory()
{
    // The iterator gives no fixed order, so the order of records_ can differ between runs.
    for (const auto& entry : fs::directory_iterator(directory_)) {
        if (entry.is_regular_file())
            mergeFileRecords(importPhdFile(entry.path(), rfcdata_.phd));
        else
            logger_->debug("Skipping non-regular file: {}", entry.path().string());
    }
}

// Indexes the records and streams the table past the index, so the table is never held in memory
// as a whole. A hit overwrites an earlier type.
void PhdImporter::typeByExactName(rfccpp::RfcConn& connection, const ExactTyping& typing)
{
    logger_->info("Finding types for {} records", typing.type);
    const Stopwatch stopwatch;
    // The pointers stay valid because nothing is added to or removed from records_ while the
    // column is read. Of several records with one name, only the first is indexed and typed.
    std::unordered_map<std::string, PhdRecord*> byName;
    for (auto& record : records_)
        byName.emplace(record.name, &record);
    std::size_t found = 0;
    const auto select = [&](table::DSR3Table& sapTable) {
        if (typing.selectField)
            sapTable.addSelect(typing.selectField, L"EQ", typing.selectValue, L"", typing.selectSign);
    };
    readColumn(connection, logger_, typing.table, typing.field, select, [&](const std::string& value) {
        if (const auto it = byName.find(value); it != byName.end()) {
            it->second->type = typing.type;
            // Counts matching rows, so a name that comes back in several rows is counted several
            // times.
            ++found;
        }
    });
    logger_->info("Found {} {}s in {:%T}", found, typing.type, stopwatch.elapsed());
}

// Works the other way round from typeByExactName: the table values are collected first, since the
// key of a record is known only once the pattern has run on its name. A hit replaces the path by
// the short name, so a later path lookup no longer matches that record.
void PhdImporter::typeByPath(rfccpp::RfcConn& connection, const PathTyping& typing)
{
    logger_->info("Finding types for {} records", typing.type);
    const Stopwatch stopwatch;
    std::unordered_set<std::string> known;
    const auto select = [&](table::DSR3Table& sapTable) {
        if (typing.tadirObject)
            sapTable.addSelect(L"OBJECT", L"EQ", typing.tadirObject, L"", L"I");
    };
    readColumn(connection, logger_, typing.table, typing.field, select, [&](const std::string& value) {
        if (!value.empty())
            known.insert(typing.knownName(value));
    });

    // Ignoring case helps only with the fixed parts of the path. The captured name is compared as
    // it stands, so zsales_srv does not find ZSALES_SRV.
    const std::regex pattern(typing.pattern, std::regex::ECMAScript | std::regex::icase);
    std::size_t found = 0;
    for (auto& record : records_) {
        std::smatch match;
        try {
            if (!std::regex_search(record.name, match, pattern))
                continue;
        } catch (const std::regex_error&) {
            continue; // too complex to evaluate: no match
        }
        // A copy is needed, as the match points into record.name, which is replaced below.
        std::string group = match[1].str();
        // A path of the right form whose object is not in the list keeps its full name and its
        // earlier type.
        if (!known.contains(group))
            continue;
        record.name = std::move(group);
        record.type = typing.type;
        ++found;
    }
    logger_->info("Found {} {}s in {:%T}", found, typing.type, stopwatch.elapsed());
}

void PhdImporter::FindTypes_TCOD(rfccpp::RfcConn& connection)
{
    typeByExactName(connection, {"TCOD", L"TSTC", L"TCODE"});
}

void PhdImporter::FindTypes_PROG(rfccpp::RfcConn& connection)
{
    // Include programs cannot run on their own.
    typeByExactName(connection, {"PROG", L"TRDIR", L"NAME", L"SUBC", L"I", L"E"});
}

void PhdImporter::FindTypes_WAPA(rfccpp::RfcConn& connection)
{
    typeByExactName(connection, {"WAPA", L"O2APPL", L"APPLNAME"});
}

void PhdImporter::FindTypes_FUNC(rfccpp::RfcConn& connection)
{
    // Only remote-enabled modules show up in the statistics under their own name.
    typeByExactName(connection, {"FUNC", L"TFDIR", L"FUNCNAME", L"FMODE", L"R", L"I"});
}

void PhdImporter::FindTypes_IWSV(rfccpp::RfcConn& connection)
{
    // The group ends at the next slash, which must be there: /sap/opu/odata/sap/ZSALES_SRV/Items
    // gives ZSALES_SRV, while a path that stops at the service name does not match.
    typeByPath(connection, {"IWSV", L"TADIR", L"OBJ_NAME", L"IWSV", ".*/opu/odata/sap/(.*?)/", serviceWithoutVersion});
}

void PhdImporter::FindTypes_G4BA(rfccpp::RfcConn& connection)
{
    typeByPath(connection, {"G4BA", L"TADIR", L"OBJ_NAME", L"G4BA", ".*/opu/odata4/sap/(.*?)/", unchanged});
}

void PhdImporter::FindTypes_WDYN(rfccpp::RfcConn& connection)
{
    // No closing slash is asked for and the group takes the rest of the name, so anything after
    // the component name stays in the key.
    typeByPath(connection, {"WDYN", L"WDY_COMPONENT", L"COMPONENT_NAME", nullptr, ".*/webdynpro/sap/(.*)", unchanged});
}

void PhdImporter::findAllTypes(rfccpp::RfcConn& connection)
{
    FindTypes_TCOD(connection);
    FindTypes_PROG(connection);
    FindTypes_WAPA(connection);
    FindTypes_FUNC(connection);
    FindTypes_IWSV(connection);
    FindTypes_G4BA(connection);
    FindTypes_WDYN(connection);
}

// Two paths of one service, with counts 7 and 8, are two equal names after the typing and come out
// here as one record of 15.
void PhdImporter::aggregateRecords() { records_ = aggregatePhdRecords(records_); }

void PhdImporter::filterUntyped()
{
    // Run before the typing, this would drop each record that was read without a type.
    const auto removed = std::erase_if(records_, [](const PhdRecord& record) { return record.type.empty(); });
    logger_->info("Filtered {} records without type. Remaining: {}", removed, records_.size());
}

void PhdImporter::filterByTypeQueries()
{
    const auto& queries = rfcdata_.prd.typequeries;
    // Exact types only: the one-letter aliases of other lists do not apply here.
    const auto excluded = [&](const PhdRecord& record) {
        // One matching query is enough to remove a record, and an empty list removes none. "ALL"
        // also reaches records without a type.
        return std::ranges::any_of(queries, [&](const config::TypeQuery& query) {
            return (query.type == "ALL" || query.type == record.type) &&
                   config::wildcardMatch(record.name, query.query);
        });
    };
    const auto removed = std::erase_if(records_, excluded);
    logger_->info("Filtered {} records using type queries. Remaining: {}", removed, records_.size());
}

void PhdImporter::logTypeCounts() const
{
    // A type without records is logged as 0; untyped records do not show up in these lines.
    for (const std::string type : kPhdObjectTypes)
        logger_->info("Type: {} = {}", type,
                      std::ranges::count(records_, type, &PhdRecord::type));
}

void PhdImporter::WriteDb()
{
    logger_->info("Writing PHD to database");
    // The same name serves the lock and the database, so destination PRD gives PRD_PHD for both.
    const std::string databaseName = prd_.name + "_PHD";
    util::SingleWriterMultipleReaderGuard guard(util::fromUtf8(databaseName), logger_, util::getLockFilePath);
    // Taken before the database is opened. Locals are destroyed in reverse order, so the lock is
    // given up only after the database object is gone.
    const auto writing = guard.WaitToWrite(writeLockTimeout_);

    const _bstr_t name = util::toBstr(databaseName);
    table::DbSqliteConnection database(table::DB_USAGE_PERF_HIST, name, name, logger_.get());
    std::size_t written = 0;
    std::size_t skipped = 0;
    // A failed write leaves the former table whole, however many rows came before.
    database.beginAllOrNothingTransaction();
    try {
        database.ExecuteCommand(L"DROP TABLE IF EXISTS CachedUsage");
        const auto cachedUsage = table::makeSqlTable(L"CachedUsage", &database, logger_);
        table::IFieldList fields;
        fields.addField(L"TYPE", 4, true);
        fields.addField(L"NAME", 120, true);
        fields.addField(L"COUNT");
        {
            // Lives in a block of its own, so it lets go of the table before the transaction ends.
            table::IRecSet recordSet(cachedUsage.get());
            cachedUsage->initAdd(&recordSet, &fields);
            for (const auto& record : records_) {
                // Keeps untyped records out of the table even when filterUntyped was not called
                // before.
                if (record.type.empty()) {
                    ++skipped;
                    continue;
                }
                cachedUsage->addAddField(L"TYPE", util::toBstr(record.type));
                cachedUsage->addAddField(L"NAME", util::toBstr(record.name));
                // The 64-bit call is needed for counts beyond the 32-bit range, such as
                // 9000000000.
                cachedUsage->addAddInt64Field(L"COUNT", record.count);
                cachedUsage->writeAddRow();
                ++written;
            }
        }
        database.endTransaction();
    } catch (...) {
        // Takes back the drop as well as the rows added so far. The rethrow tells the caller and
        // skips the success message below.
        database.abandonTransaction();
        throw;
    }
    logger_->info("Wrote {} records to CachedUsage table. Skipped {} records.", written, skipped);
}

} // namespace zl::abap::cli
