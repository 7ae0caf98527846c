#pragma once
// The STAD records of one collection window, copied from SAP
// (/CORVA/RFC_GET_STAD_DATA) into the staging tables GetStadData, AllStats,
// RfcStats and WebStats of the caller's database.
#include <gsl/pointers>

#include <memory>
#include <string>

namespace zl::abap::rfccpp {
class RfcCallTable;
class RfcConn;
} // namespace zl::abap::rfccpp

namespace zl::abap::sqlite3xt {
class Db;
}

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

class IStadDataSource {
public:
    virtual ~IStadDataSource() = default;
    // The window starts at readStartDate (YYYYMMDD) readStartTime (HHMMSS) on
    // SAP's UTC clock and lasts readTime (HHMMSS). The four tables must exist.
    virtual void FetchStadData(sqlite3xt::Db& db, const std::string& readStartDate, const std::string& readStartTime,
                               const std::string& readTime) = 0;
};

class RfcStadDataSource : public IStadDataSource {
public:
    // The connection must outlive the source; a null one ends the process.
    RfcStadDataSource(rfccpp::RfcConn* connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger);

    // One call of the module; each table is copied in a transaction of its own,
    // so a failure keeps the copies committed before it.
    void FetchStadData(sqlite3xt::Db& db, const std::string& readStartDate, const std::string& readStartTime,
                       const std::string& readTime) override;

    // Every row of the RFC table into the staging table of that name: dates as
    // YYYY-MM-DD, times as HH:MM:SS. A record whose start date or time has no
    // such form is left out with a warning: it could never match SCMON.
    void CopyRfcTableToDb(rfccpp::RfcCallTable* table, sqlite3xt::Db& db, const std::string& tableName);

private:
    void CopyGetStadDataToDb(sqlite3xt::Db& db, const std::string& readStartDate, const std::string& readStartTime,
                             const std::string& readTime);

    rfccpp::RfcConn* connection_; // not owned
    std::shared_ptr<util::ILogger> logger_;
};

} // namespace zl::abap
