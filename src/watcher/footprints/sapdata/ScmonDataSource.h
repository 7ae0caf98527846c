#pragma once
// Sources of SCMON call-monitor rows for the staging table SCMON_VDATA of a
// database the caller owns: SAP's table read over RFC, or rows fetched before.
#include <gsl/pointers>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zl::abap::rfccpp {
class RfcConn;
}

namespace zl::abap::sqlite3xt {
class Db;
}

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

class IScmonDataSource {
public:
    virtual ~IScmonDataSource() = default;
    // Returns when SCMON is configured and not deactivated before today;
    // otherwise throws FootprintsException.
    virtual void CheckScmonConfig() = 0;
    // Appends the rows of the day (YYYYMMDD) to db's SCMON_VDATA in one transaction.
    virtual void FetchScmonData(sqlite3xt::Db& db, const std::string& date) = 0;
};

// The current UTC day of the agent's clock.
std::chrono::sys_days utcToday();

// DEACTIVATE_ON as SCMON_CONFIG holds it (YYYYMMDD); nullopt when it names no day.
std::optional<std::chrono::sys_days> parseScmonDeactivationDate(const std::string& value);

class RfcScmonDataSource : public IScmonDataSource {
public:
    using Today = std::function<std::chrono::sys_days()>;

    // The connection must outlive the source; a null one ends the process.
    RfcScmonDataSource(rfccpp::RfcConn* connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                       Today today = utcToday);

    // Reads SCMON_CONFIG: "SCMON is not configured" without DEACTIVATE_ON,
    // "Invalid SCMON deactivation date format: {}", "SCMON was deactivated on: {}"
    // for a day before today.
    void CheckScmonConfig() override;
    // SCMON_VDATA rows whose SLICESTART is `date` (every row for an empty date).
    void FetchScmonData(sqlite3xt::Db& db, const std::string& date) override;

private:
    rfccpp::RfcConn* connection_; // not owned
    std::shared_ptr<util::ILogger> logger_;
    Today today_;
};

class PreFetchedScmonDataSource : public IScmonDataSource {
public:
    // Takes over a database whose SCMON_VDATA holds the rows to hand on.
    PreFetchedScmonDataSource(std::unique_ptr<sqlite3xt::Db> sourceDb,
                              gsl::not_null<std::shared_ptr<util::ILogger>> logger);
    ~PreFetchedScmonDataSource() override;

    // The rows were checked when they were read; only logs.
    void CheckScmonConfig() override;
    // Copies every row it holds, whatever the date, NULL as "".
    void FetchScmonData(sqlite3xt::Db& db, const std::string& date) override;

private:
    std::unique_ptr<sqlite3xt::Db> sourceDb_;
    std::shared_ptr<util::ILogger> logger_;
};

} // namespace zl::abap
