/*
 * Makes one remote call for a time window and stages its parameters and three result tables in
 * SQLite. The staging layouts steer the copy: their column names pick the RFC fields, their order
 * gives the bind positions, and the RFC field types decide which texts are rewritten as ISO dates
 * or times. The window row is written first, then the tables one after another. A missing field
 * stops a table's copy with an exception, whereas a record without a usable start is only skipped.
 */
#include "StadDataSource.h"

#include "StadRecordText.h"
#include "StagingTables.h"
#include "rfccpp/RfcCallTable.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcGetStadData.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"

#include <fmt/format.h>
#include <gsl/assert>
#include <gsl/narrow>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zl::abap {

namespace {

// The zero-based position of a column that must be in the layout; an unknown name violates the
// contract and ends the process.
std::size_t columnIndex(const StagingTableLayout& layout, const char* name)
{
    const auto& columns = layout.columns;
    const auto found = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.name == name; });
    Expects(found != columns.end());
    return static_cast<std::size_t>(found - columns.begin());
}

// Where each layout column sits among the RFC table's fields (nullopt: missing).
std::vector<std::optional<std::size_t>> fieldPositions(const StagingTableLayout& layout,
                                                       const std::vector<std::wstring>& fieldNames)
{
    // One entry per layout column in layout order, so positions[k] belongs to columns[k]. RFC
    // fields that the layout does not name are ignored.
    std::vector<std::optional<std::size_t>> positions;
    for (const auto& column : layout.columns) {
        const std::wstring wide = util::fromUtf8(column.name);
        const auto found = std::find(fieldNames.begin(), fieldNames.end(), wide);
        positions.push_back(found == fieldNames.end()
                                ? std::nullopt
                                : std::optional<std::size_t>(static_cast<std::size_t>(found - fieldNames.begin())));
    }
    return positions;
}

// Types other than date and time, numeric ones included, are treated as text.
StadFieldKind kindOf(RFCTYPE type)
{
    switch (type) {
    case RFCTYPE_DATE: return StadFieldKind::Date;
    case RFCTYPE_TIME: return StadFieldKind::Time;
    default: return StadFieldKind::Text;
    }
}

} // namespace

RfcStadDataSource::RfcStadDataSource(rfccpp::RfcConn* connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : connection_(connection), logger_(std::move(logger))
{
    Expects(connection_ != nullptr);
}

void RfcStadDataSource::FetchStadData(sqlite3xt::Db& db, const std::string& readStartDate,
                                      const std::string& readStartTime, const std::string& readTime)
{
    logger_->debug("RfcStadDataSource: fetching STAD data");
    logger_->debug("READ_START_DATE: {}", readStartDate);
    logger_->debug("READ_START_TIME: {}", readStartTime);
    logger_->debug("READ_TIME      : {}", readTime);
    connection_->initIfNeeded();

    rfccpp::RfcGetStadData call(*connection_, logger_);
    call.addImportChars(L"READ_START_DATE", util::fromAnsi(readStartDate).c_str());
    call.addImportChars(L"READ_START_TIME", util::fromAnsi(readStartTime).c_str());
    call.addImportChars(L"READ_TIME", util::fromAnsi(readTime).c_str());
    call.call();

    // Nothing is written before the call has returned, so a call that SAP refuses leaves no window
    // row behind.
    CopyGetStadDataToDb(db, readStartDate, readStartTime, readTime);
    // The order decides what remains after a failure: if RfcStats cannot be written, AllStats is
    // already committed and WebStats is not reached.
    constexpr std::pair<const wchar_t*, const char*> kCopies[] = {
        {L"ALL_STATS", "AllStats"}, {L"RFC_STATS", "RfcStats"}, {L"WEB_STATS", "WebStats"}};
    for (const auto& [rfcTable, stagingTable] : kCopies)
        CopyRfcTableToDb(call.getRfcCallTable(rfcTable), db, stagingTable);
}

void RfcStadDataSource::CopyGetStadDataToDb(sqlite3xt::Db& db, const std::string& readStartDate,
                                            const std::string& readStartTime, const std::string& readTime)
{
    const StagingTableLayout& layout = requireStagingTableLayout(stadStagingTables, "GetStadData");
    sqlite3xt::Statement insert(db, logger_);
    insert.prepare(makeInsertSql(layout.name, layout.columnNames())).value();
    logger_->debug("Copy GET_STAD_DATA to: {}", layout.name);
    sqlite3xt::Transaction transaction(db, logger_, layout.name);
    // The window is stored just as it was passed, for example 20240131 and 093000, unlike the ISO
    // forms in the other three tables.
    insert.bind(1, readStartDate).value();
    insert.bind(2, readStartTime).value();
    insert.bind(3, readTime).value();
    insert.execute().value();
    transaction.commit().value();
}

void RfcStadDataSource::CopyRfcTableToDb(rfccpp::RfcCallTable* table, sqlite3xt::Db& db, const std::string& tableName)
{
    // An unknown table name is refused here, before the RFC table is touched.
    const StagingTableLayout& layout = requireStagingTableLayout(stadStagingTables, tableName);
    const auto& fieldTypes = table->fieldTypes();
    const auto positions = fieldPositions(layout, table->fieldNames());
    // The start columns decide whether a record is kept, the other two identify it in the warning.
    // All four must be in the layout of each table copied here.
    const std::size_t server = columnIndex(layout, "SERVER"), transId = columnIndex(layout, "TRANSID");
    const std::size_t startDate = columnIndex(layout, "STARTDATE"), startTime = columnIndex(layout, "STARTTIME");

    sqlite3xt::Statement insert(db, logger_);
    insert.prepare(makeInsertSql(tableName, layout.columnNames())).value();
    const unsigned rows = table->getRowCount();
    logger_->debug("Copy {} rows to: {}", rows, tableName);
    sqlite3xt::Transaction transaction(db, logger_, tableName);
    std::vector<std::wstring> fieldNames;
    // All columns are checked before the first row, so a missing field is reported even for an
    // empty table and no row is inserted. The loop below relies on this when it dereferences the
    // positions.
    for (std::size_t k = 0; k < layout.columns.size(); ++k) {
        if (!positions[k])
            throw std::invalid_argument(fmt::format("Field not found in RFC table: {}", layout.columns[k].name));
        fieldNames.push_back(util::fromUtf8(layout.columns[k].name));
    }
    // Reused for all rows; each row overwrites every element, so no text carries over from the one
    // before.
    std::vector<std::string> values(layout.columns.size());
    for (unsigned row = 0; row < rows; ++row) {
        table->moveTo(row);
        for (std::size_t k = 0; k < fieldNames.size(); ++k) {
            const std::string text = util::toUtf8(table->getCharField(fieldNames[k].c_str()));
            // The type is looked up by the field's position in the RFC table, as k counts layout
            // columns and the two orders may differ.
            values[k] = stadFieldText(kindOf(fieldTypes.at(*positions[k])), text);
        }
        // Checked after the whole row is converted, so that the warning can name server and
        // transaction. Only the start matters: an end date that has no ISO form is staged as empty
        // text.
        if (!hasStagingStart(values[startDate], values[startTime])) {
            logger_->warn("STAD record of server {} with transaction id {} left out of {}: no valid start date or time",
                          values[server], values[transId], tableName);
            continue;
        }
        for (std::size_t k = 0; k < values.size(); ++k)
            insert.bind(gsl::narrow<int>(k + 1), values[k]).value();
        insert.execute().value();
    }
    // Skipped records do not stop the commit; the remaining rows of the table are kept.
    transaction.commit().value();
}

} // namespace zl::abap
