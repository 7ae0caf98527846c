#pragma once
// Test support of the performance-history refresh: the statistics landscape,
// an injected local date in a fixed zone, updates run as the build actions run
// them (holding the destination's "_PHD" guard for writing), and the database
// file read back through a connection of its own.
#include "config/ConfigModel.h"
#include "config/UserDataPaths.h"
#include "rfcdata/Phdata.h"
#include "rfcdata/testing/St03Fixture.h"
#include "sqlite3xt/IFieldList.h"
#include "sqlite3xt/IRecSet.h"
#include "table/SqlTable.h"
#include "util/SingleWriterMultipleReaderGuard.h"
#include "util/testing/ProcessTimeZone.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zl::abap::rfcdata::test {

using namespace std::chrono_literals;

inline constexpr auto kGuardTimeout = std::chrono::milliseconds(3600000);

// Noon of a day, UTC.
inline std::chrono::system_clock::time_point noonOf(std::chrono::year_month_day day)
{
    return std::chrono::sys_days{day} + 12h;
}

class PhdataFixture : public St03Fixture {
protected:
    void SetUp() override
    {
        St03Fixture::SetUp();
        if (IsSkipped())
            return;
        conn->initIfNeeded();
    }

    std::unique_ptr<Phdata> makePhdata()
    {
        auto phdata = std::make_unique<Phdata>(conn.get(), log.logger);
        phdata->setClock([this] { return now; });
        return phdata;
    }

    // One refresh on a new object under the write guard, as the build actions run it.
    void update(int months, std::wstring_view source = L"PHD", const std::vector<config::TypeQuery>& queries = {})
    {
        util::SingleWriterMultipleReaderGuard guard(destination() + L"_PHD", log.logger, util::getLockFilePath);
        const auto held = guard.WaitToWrite(kGuardTimeout);
        makePhdata()->updateData(std::chrono::months(months), source, queries);
    }

    std::wstring destination() const { return std::wstring(conn->getDestinationName().view()); }

    std::filesystem::path databaseFile() const
    {
        return privateDir() / "PerfHist" / (util::toUtf8(destination()) + "_PHD.db");
    }

    // The rows of a query, columns joined with "|" (NULL as "").
    std::vector<std::string> query(const std::string& sql) const
    {
        sqlite3xt::Db db(databaseFile(), log.logger, crypto::UnprotectedBlob(table::configuredDatabaseKey()),
                         sqlite3xt::Mode::ReadWriteCreate);
        std::vector<std::string> lines;
        const auto result = db.exec(sql).value();
        for (const auto& row : result.rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i)
                line += (i == 0 ? "" : "|") + row[i];
            lines.push_back(line);
        }
        return lines;
    }
    void execute(const std::string& sql) const { query(sql); }

    std::vector<std::string> tables() const
    {
        return query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;");
    }

    // The STARTDATE of every statistics call since the last reset, in order.
    std::vector<std::string> monthsRead() const
    {
        std::vector<std::string> months;
        for (const auto& call : calls(kSt03Module))
            for (const auto& line : lines(call.params))
                if (line.starts_with("STARTDATE="))
                    months.push_back(line.substr(10));
        return months;
    }

    // One application-level and one user-level record of a transaction for the month of `day`.
    void storeUse(const std::string& day, const std::string& transaction, const std::string& account, int count)
    {
        storeMonth(L"APPLICATION_STATISTIC", day, {{entryId(transaction, 'T'), account, std::to_string(count)}});
        storeMonth(L"USER_STATISTIC", day, {{entryId(transaction, 'T'), account, std::to_string(count)}});
    }

    // Creates CachedUsage as the import writes it (TYPE, NAME, 64-bit COUNT) with these rows.
    void storeCachedUsage(const std::vector<std::tuple<std::wstring, std::wstring, std::int64_t>>& rows)
    {
        table::DbSqliteConnection db(table::DB_USAGE_PERF_HIST, util::toBstr(destination() + L"_PHD"),
                                     util::toBstr(destination() + L"_PHD"), log.logger.get());
        db.DropTable(L"CachedUsage");
        auto cached = table::makeSqlTable(L"CachedUsage", &db, log.logger);
        table::IFieldList fields;
        fields.addField(L"TYPE", 4, false);
        fields.addField(L"NAME", 120, false);
        fields.addField(L"COUNT");
        table::IRecSet batch(cached.get());
        cached->initAdd(&batch, &fields);
        for (const auto& [type, name, count] : rows) {
            cached->addAddField(_bstr_t(L"TYPE"), util::toBstr(type));
            cached->addAddField(_bstr_t(L"NAME"), util::toBstr(name));
            cached->addAddInt64Field(_bstr_t(L"COUNT"), count);
            cached->writeAddRow();
        }
        batch.commit();
    }

    // Local dates are those of UTC unless a test sets another zone.
    zl::abap::testing::ProcessTimeZone zone{"UTC"};
    std::chrono::system_clock::time_point now = noonOf(std::chrono::year{2024} / 5 / 17);
};

} // namespace zl::abap::rfcdata::test
