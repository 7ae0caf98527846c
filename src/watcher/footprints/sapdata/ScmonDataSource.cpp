/*
 * Fills the caller's SCMON_VDATA staging table from SAP over RFC or from an SQLite database loaded
 * earlier, and checks that call monitoring is still active. The check reads the configuration
 * table into a map, parses the deactivation day and compares it with the injected current day.
 * Both fetches prepare a single insert, run it once per source row and commit after the last row,
 * so an exception on the way leaves the target without a partial copy. SQLite results are
 * unwrapped with value(), which turns a failed prepare, bind, execute or commit into an exception.
 */
#include "ScmonDataSource.h"

#include "StagingTables.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/Select.h"
#include "sqlite3xt/IRecSet.h"
#include "sqlite3xt/SqliteCpp.h"
#include "table/DSR3Table.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"
#include "util/UtcTime.h"
#include "util/RunTimer.h"
#include "footprints/FootprintsException.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gsl/assert>
#include <gsl/narrow>

#include <unordered_map>
#include <utility>
#include <vector>

namespace zl::abap {

namespace {

// Every row of the SAP table read as pairs of texts: key field -> value field, the last row of a key winning.
std::unordered_map<std::string, std::string> readConfig(rfccpp::RfcConn* connection,
                                                        const std::shared_ptr<util::ILogger>& logger)
{
    std::unordered_map<std::string, std::string> config;
    const auto table = table::makeUniqueDSR3Table(L"SCMON_CONFIG", connection, logger);
    // Declared after the table, so it lets go of the table first on every way out.
    table::IRecSet recordSet;
    recordSet.setTable(table.get());
    table->OpenForRead(&recordSet, table::OPEN_TBL_SELECT, 0);
    const _bstr_t keyField(L"CONFIG_KEY"), valueField(L"CONFIG_VALUE");
    while (!table->isEof()) {
        config[util::toAnsi(util::toWStringOrEmpty(table->getFieldValue(keyField)))] =
            util::toAnsi(util::toWStringOrEmpty(table->getFieldValue(valueField)));
        table->getNextRow();
    }
    return config;
}

} // namespace

std::chrono::sys_days utcToday()
{
    // The system clock counts from the UTC epoch, so rounding down to whole days gives UTC
    // midnight: 23:59 UTC still belongs to the day that is ending, whatever the local zone.
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

std::optional<std::chrono::sys_days> parseScmonDeactivationDate(const std::string& value)
{
    // The shared UTC reader reads as date::parse would, without its undefined
    // behaviour on malformed text.
    const auto time = util::parseUtc(value, "%Y%m%d");
    if (!time)
        return std::nullopt;
    // The pattern carries no time of day, so this only changes the type: "20240229" is already
    // 2024-02-29 00:00 and stays that day.
    return std::chrono::floor<std::chrono::days>(*time);
}

RfcScmonDataSource::RfcScmonDataSource(rfccpp::RfcConn* connection,
                                       gsl::not_null<std::shared_ptr<util::ILogger>> logger, Today today)
    : connection_(connection), logger_(std::move(logger)), today_(std::move(today))
{
    // The checks read the members because the parameter `today` has been moved from by now and may
    // be empty.
    Expects(connection_ != nullptr);
    Expects(today_ != nullptr);
}

void RfcScmonDataSource::CheckScmonConfig()
{
    logger_->debug("checking SCMON config");
    const auto config = readConfig(connection_, logger_);
    const auto found = config.find("DEACTIVATE_ON");
    // A missing key and an empty value fail differently: without the key this text is thrown,
    // while "" goes on to the parser and fails as an invalid format.
    if (found == config.end())
        throw FootprintsException("SCMON is not configured");
    const auto deactivation = parseScmonDeactivationDate(found->second);
    if (!deactivation)
        throw FootprintsException(fmt::format("Invalid SCMON deactivation date format: {}", found->second));
    // fmt writes a time point in local time: the day goes through the UTC formatter.
    const std::string day = util::formatUtc("%F", std::chrono::sys_seconds(*deactivation));
    // The deactivation day itself still passes. With today at 2024-03-01, 20240301 is accepted and
    // 20240229 throws. The day is asked for at each check, so a long-lived source follows the
    // clock.
    if (*deactivation < today_())
        throw FootprintsException(fmt::format("SCMON was deactivated on: {}", day));
    logger_->debug("SCMON is configured. Deactivation date: {}", day);
}

void RfcScmonDataSource::FetchScmonData(sqlite3xt::Db& db, const std::string& date)
{
    connection_->initIfNeeded();
    logger_->debug("fetch SCMON data from: {}", util::toUtf8(connection_->getDestinationName()));
    const auto table = table::makeUniqueDSR3Table(util::fromUtf8(kScmonTable).c_str(), connection_, logger_);
    table::IRecSet recordSet;
    recordSet.setTable(table.get());

    rfccpp::SelectList selects;
    // The day is filtered on the SAP side, so rows of other days are not transferred: "20240301"
    // becomes SLICESTART EQ '20240301'.
    selects.addSelect(L"SLICESTART", L"EQ", util::fromAnsi(date).c_str());
    // The selections must be in place before OpenForRead, which starts the read with them.
    table->clearSelects();
    for (const rfccpp::Select* select : selects)
        table->addSelect(select->m_Type, select->m_Option, select->m_Low, select->m_High, select->m_IncludeExclude);
    table->OpenForRead(&recordSet, table::OPEN_TBL_SELECT, 0);

    // One layout gives both the column order of the insert and the order of the field list below,
    // so field k always belongs to parameter k + 1. Changing only one of the two would put values
    // into the wrong columns.
    const StagingTableLayout& layout = requireStagingTableLayout(scmonStagingTables, kScmonTable);
    // Looked up with the first row: a read without rows brings no field list.
    std::vector<table::IField*> fields;
    sqlite3xt::Statement insert(db, logger_);
    insert.prepare(makeInsertSql(kScmonTable, layout.columnNames())).value();
    sqlite3xt::Transaction transaction(db, logger_, kScmonTable);
    while (!table->isEof()) {
        if (fields.empty())
            for (const auto& column : layout.columns)
                fields.push_back(table->getIField(util::fromUtf8(column.name).c_str()));
        // SQLite numbers parameters from 1. Every value is bound as text and the column's affinity
        // decides what is stored: "2" becomes an integer in TRIGID, while COUNTER stays text.
        for (std::size_t k = 0; k < fields.size(); ++k)
            insert.bind(gsl::narrow<int>(k + 1), util::toUtf8(table->getFieldValue(fields[k]))).value();
        insert.execute().value();
        table->getNextRow();
    }
    transaction.commit().value();
}

PreFetchedScmonDataSource::PreFetchedScmonDataSource(std::unique_ptr<sqlite3xt::Db> sourceDb,
                                                     gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : sourceDb_(std::move(sourceDb)), logger_(std::move(logger))
{
    Expects(sourceDb_ != nullptr);
}

// Defined here because the header only forward-declares Db, and unique_ptr needs the complete type
// to delete it.
PreFetchedScmonDataSource::~PreFetchedScmonDataSource() = default;

void PreFetchedScmonDataSource::CheckScmonConfig()
{
    logger_->debug("PreFetchedScmonDataSource: CheckScmonConfig is a no-op (already validated)");
}

void PreFetchedScmonDataSource::FetchScmonData(sqlite3xt::Db& db, const std::string& /*date*/)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3xt::Statement select(*sourceDb_, logger_);
    select.prepare(sqlite3xt::SqlStatement(fmt::format("SELECT * FROM {};", kScmonTable))).value();
    const int columns = select.getColumnCount();
    // The insert names the columns the source reports, so the two tables may order them
    // differently; a source column the target lacks makes the prepare below fail.
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i)
        names.push_back(select.getColumnName(i));

    sqlite3xt::Statement insert(db, logger_);
    insert.prepare(makeInsertSql(kScmonTable, names)).value();
    sqlite3xt::Transaction transaction(db, logger_, kScmonTable);
    std::size_t rows = 0;
    while (select.step() == 100) { // SQLITE_ROW
        for (int i = 0; i < columns; ++i) {
            sqlite3xt::SqliteVariant value = select.getColumn(i);
            // The RFC path binds text for each column and so writes no NULL; this keeps copied
            // rows alike. It applies to number columns too: a NULL SUMMATION arrives as the text
            // "".
            if (std::holds_alternative<std::nullptr_t>(value))
                value = std::string();
            insert.bindVariant(i + 1, value).value();
        }
        insert.execute().value();
        ++rows;
    }
    transaction.commit().value();
    logger_->debug("PreFetchedScmonDataSource: copied {} filtered SCMON_VDATA rows in {:%T}", rows,
                   util::elapsedSince(start));
}

} // namespace zl::abap
