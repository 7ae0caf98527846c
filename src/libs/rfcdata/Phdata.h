#pragma once
// The performance-history database of one production SAP destination
// (PerfHist/<destination>_PHD.db) and its refresh: the retention window slides
// to the current month, raw months that fell out of it are deleted, missing
// months are read from the workload statistics (or the imported usage table is
// copied), and the per-month and whole-window sums and the Info rows are
// rebuilt. One object serves one refresh. It locks nothing: the caller holds
// the destination's "<destination>_PHD" guard for writing around updateData.
#include "St03ReaderTypes.h"
#include "util/ILogger.h"
#include "win/Bstr.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zl::abap::config {
struct TypeQuery;
}
namespace zl::abap::rfccpp {
class RfcConn;
class SelectList;
} // namespace zl::abap::rfccpp
namespace zl::abap::table {
class DbSqliteConnection;
class ITable;
class SqlTable;
} // namespace zl::abap::table

namespace zl::abap::rfcdata {

class BspApplicationResolver;
class ODataV4GroupResolver;
class ServiceProxyResolver;
class WebDynproResolver;

class Phdata {
public:
    // The clock behind "today" and the time of the run.
    using LocalClock = std::function<std::chrono::system_clock::time_point()>;

    // Takes the destination name from the connection (empty without one); opens
    // nothing. The connection is borrowed; an empty logger ends the process.
    Phdata(rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger);
    ~Phdata();
    Phdata(const Phdata&) = delete;
    Phdata& operator=(const Phdata&) = delete;

    // The whole refresh for `retention` months before the current one, from
    // `source` "PHD" (the workload statistics) or "CachedUsage" (the imported
    // table). A negative retention is refused (SrvException) before anything
    // changes. Failures throw; months already read stay in the raw tables while
    // the derived tables and Info keep their previous contents, and the next
    // refresh reads those months again in place of their rows.
    void updateData(std::chrono::months retention, std::wstring_view source,
                    const std::vector<config::TypeQuery>& typeQueries);

    void setClock(LocalClock clock) { clock_ = std::move(clock); }

    // The steps of updateData.
    void readNewData(const _bstr_t& startDate, int months, const _bstr_t& today, const _bstr_t& lastDate,
                     rfccpp::SelectList& selections);
    void readNewData_PHDSource(const _bstr_t& startDate, int months, const _bstr_t& today, const _bstr_t& lastDate,
                               rfccpp::SelectList& selections);
    void readNewData_CachedUsage(const _bstr_t& today);
    // One month of the workload statistics into the raw tables; the reader's
    // St03ReaderException becomes SrvException.
    void ReadStatistics(rfccpp::SelectList& selections, const _bstr_t& month);
    table::DbSqliteConnection* openDb();
    void ensureAppVersion(table::DbSqliteConnection* db);
    // The first and last month date (YYYYMM01) stored in AppArch; both empty without rows.
    std::pair<_bstr_t, _bstr_t> readStoredMonths();
    void clearRawTables();
    // Deletes the raw rows of months that AppArch does not hold: a refresh that
    // failed before its rebuild left them, and those months are read again.
    void discardUnsummedRawRows();
    void trimRawTables(const _bstr_t& startDate, const _bstr_t& lastDate);
    void rebuildArchAndSum();
    void writeRunInfo(int months);
    void writeTableCounts(table::DbSqliteConnection* db);
    // Adds a "COUNT" row to the open Info batch unless `table` does not exist.
    void addCountRow(const _bstr_t& tableName, table::ITable* table);
    void writeAppRaw(const St03Results& results, const _bstr_t& month);
    void writeUserRaw(const St03Results& results, const _bstr_t& month);

    St03ReaderSource sourceKind() const { return sourceKind_; }
    const _bstr_t& destinationName() const { return destinationName_; }
    const std::unordered_set<_bstr_t>& storedMonths() const { return storedMonths_; }

private:
    // New resolvers with empty caches, replacing the old ones.
    void makeResolvers();
    // Rows of `results` into `raw` as one committed batch; PERIOD only for the user level.
    void writeRawRows(table::SqlTable& raw, const St03Results& results, const _bstr_t& month, bool userLevel);

    rfccpp::RfcConn* connection_;
    std::shared_ptr<util::ILogger> logger_;
    St03ReaderSource sourceKind_ = St03ReaderSource::PHDSource;
    _bstr_t destinationName_;
    std::unordered_set<_bstr_t> storedMonths_;
    std::unique_ptr<table::DbSqliteConnection> db_;
    std::unique_ptr<BspApplicationResolver> bspResolver_;
    std::unique_ptr<WebDynproResolver> webDynproResolver_;
    std::unique_ptr<ServiceProxyResolver> serviceProxyResolver_;
    std::unique_ptr<ODataV4GroupResolver> odataV4Resolver_;
    // Destroyed before db_, from info back to appRaw.
    std::unique_ptr<table::SqlTable> appRaw_;
    std::unique_ptr<table::SqlTable> appArch_;
    std::unique_ptr<table::SqlTable> appSum_;
    std::unique_ptr<table::SqlTable> userRaw_;
    std::unique_ptr<table::SqlTable> userArch_;
    std::unique_ptr<table::SqlTable> userSum_;
    std::unique_ptr<table::SqlTable> info_;
    LocalClock clock_ = [] { return std::chrono::system_clock::now(); };
};

// The first day (YYYYMM01) of the month `months` months before the month of
// `today` (YYYYMMDD). SrvException "Invalid Date: <today>" when `today` does not
// start with six digits.
_bstr_t getStartDate(const _bstr_t& today, int months);
// The local day date (YYYYMMDD) of `now`.
_bstr_t currentLocalTimestamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace zl::abap::rfcdata
