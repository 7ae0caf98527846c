// The refresh as a whole: the retention window, the stored months and the
// order of the steps.
#include "Phdata.h"

#include "config/ConfigModel.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/Select.h"
#include "sqlite3xt/DbSqliteConnection.h"
#include "sqlite3xt/IRecSet.h"
#include "table/SqlTable.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"
#include "WebAppResolvers.h"

#include <gsl/assert>

#include <limits>
#include <string>

namespace zl::abap::rfcdata {

namespace {

// One "CP" selection per type query whose type and pattern are both given.
rfccpp::SelectList typeQuerySelections(const std::vector<config::TypeQuery>& typeQueries)
{
    rfccpp::SelectList selections;
    for (const config::TypeQuery& query : typeQueries)
        if (!query.type.empty() && !query.query.empty())
            selections.add(std::make_unique<rfccpp::Select>(util::toBstr(query.type), L"CP",
                                                            util::toBstr(query.query), L"", L"I", L""));
    return selections;
}

// The month date of a stored DATE: a day date counts as its month.
_bstr_t storedMonthOf(const _bstr_t& date)
{
    return util::toBstr(std::wstring(date.view().substr(0, 6)) + L"01");
}

} // namespace

Phdata::Phdata(rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger)
    : connection_(connection), logger_(std::move(logger))
{
    Expects(logger_ != nullptr);
    if (connection_)
        destinationName_ = connection_->getDestinationName();
}

Phdata::~Phdata() = default;

void Phdata::updateData(std::chrono::months retention, std::wstring_view source,
                        const std::vector<config::TypeQuery>& typeQueries)
{
    // Refused before anything is opened: the window would start after the
    // current month and the trim would delete every stored raw row.
    const auto requested = retention.count();
    if (requested < 0 || requested > std::numeric_limits<int>::max())
        throw srvutil::SrvException(L"Invalid retention period: " + std::to_wstring(requested) + L" months");
    const int months = static_cast<int>(requested);
    if (months == 0 && sourceKind_ != St03ReaderSource::CachedUsage) {
        logger_->debug("numPeriods = 0.  No update done.");
        return;
    }
    logger_->debug("updateData: {} {}", util::toUtf8(source), months);
    if (source == L"PHD")
        sourceKind_ = St03ReaderSource::PHDSource;
    else if (source == L"CachedUsage")
        sourceKind_ = St03ReaderSource::CachedUsage;

    const _bstr_t today = currentLocalTimestamp(clock_());
    const _bstr_t start = getStartDate(today, months);
    table::DbSqliteConnection* db = openDb();
    const auto [first, last] = readStoredMonths();
    logger_->debug("Start of the retention period DATE: {}", start);
    logger_->debug("First DATE of the data stored: {}", first);
    logger_->debug("Last DATE of the data stored: {}", last);
    logger_->debug("Todays DATE: {}", today);
    logger_->debug("PHD source: {}", util::toUtf8(sourceTypeName(static_cast<int>(sourceKind_))));

    rfccpp::SelectList selections = typeQuerySelections(typeQueries);
    ensureAppVersion(db);
    discardUnsummedRawRows();
    if (last.length() != 0) {
        if (sourceKind_ == St03ReaderSource::CachedUsage)
            clearRawTables();
        else
            trimRawTables(start, last);
    }
    readNewData(start, months, today, last, selections);
    // The sums and Info change together: a rebuild cut short leaves the previous
    // ones, never an emptied AppSum that the build actions would read as no usage.
    db->beginAllOrNothingTransaction();
    try {
        rebuildArchAndSum();
        writeRunInfo(months);
    } catch (...) {
        db->abandonTransaction();
        throw;
    }
}

table::DbSqliteConnection* Phdata::openDb()
{
    if (db_)
        return db_.get();
    const _bstr_t name = destinationName_ + _bstr_t(L"_PHD");
    db_ = std::make_unique<table::DbSqliteConnection>(table::DB_USAGE_PERF_HIST, name, name, logger_.get());
    for (auto [handle, table] : {std::pair{&appRaw_, L"AppRaw"}, {&appArch_, L"AppArch"}, {&appSum_, L"AppSum"},
                                 {&userRaw_, L"UserRaw"}, {&userArch_, L"UserArch"}, {&userSum_, L"UserSum"},
                                 {&info_, L"Info"}})
        *handle = table::makeSqlTable(table, db_.get(), logger_);
    return db_.get();
}

void Phdata::ensureAppVersion(table::DbSqliteConnection* db)
{
    if (db->TableExists(L"AppVersion", nullptr))
        return;
    db->ExecuteCommand(L"CREATE TABLE AppVersion (VERSION nvarchar(4) NULL)");
    db->ExecuteCommand(_bstr_t(L"INSERT INTO AppVersion (VERSION) VALUES('") + _bstr_t(L"42") + _bstr_t(L"')"));
}

std::pair<_bstr_t, _bstr_t> Phdata::readStoredMonths()
{
    openDb();
    _bstr_t first = util::toBstr(std::wstring());
    _bstr_t last = first;
    bool any = false;
    // The read ends with this scope: an open read would block the writes that follow.
    table::IRecSet read(appArch_.get());
    appArch_->OpenForRead(&read, table::OPEN_TBL_SELECT, 0);
    for (; !appArch_->isEof(); appArch_->getNextRow()) {
        const _bstr_t month = storedMonthOf(appArch_->getFieldValue(_bstr_t(L"DATE")));
        storedMonths_.insert(month);
        if (!any || month < first)
            first = month;
        if (!any || month > last)
            last = month;
        any = true;
        logger_->checkForAbort();
    }
    return {first, last};
}

void Phdata::readNewData(const _bstr_t& startDate, int months, const _bstr_t& today, const _bstr_t& lastDate,
                         rfccpp::SelectList& selections)
{
    if (sourceKind_ == St03ReaderSource::CachedUsage)
        readNewData_CachedUsage(today);
    else
        readNewData_PHDSource(startDate, months, today, lastDate, selections);
}

} // namespace zl::abap::rfcdata
