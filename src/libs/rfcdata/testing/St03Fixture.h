#pragma once
// Test support: the test landscape with the workload statistics, Fiori and
// table-data modules installed, the store tables of the statistics and the
// web repository defined, helpers to fill them, and one set of resolvers.
#include "rfcdata/St03Reader.h"
#include "rfcdata/WebAppResolvers.h"
#include "sapsim/ModuleStores.h"
#include "table/testing/DSR3TableTestSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zl::abap::rfcdata::test {

namespace sapsim = platform::sapsim;

inline constexpr const char* kSt03Module = "/CORVA/RFC_GET_ST03_DATA";
inline constexpr const char* kFioriModule = "/CORVA/RFC_GET_FIORI_DESCS";

// An entry id: the name area of 72 characters (a job name from index 40) and the letter.
inline std::string entryId(const std::string& name, char letter, const std::string& job = {})
{
    std::string id = name;
    if (!job.empty()) {
        id.resize(40, ' ');
        id += job;
    }
    id.resize(72, ' ');
    return id + letter;
}

class St03Fixture : public table::test::SapTableTest {
protected:
    void SetUp() override
    {
        SapTableTest::SetUp();
        if (IsSkipped())
            return;
        auto image = landscape.image();
        image.setModule(kSt03Module, true, st03Variant());
        image.setModule(kFioriModule, true);
        for (const auto& table : sapsim::st03ResultTables())
            image.defineTable(sapsim::st03StoreTable(table));
        image.defineTable(sapsim::fioriStoreTable());
        for (const wchar_t* table : {L"O2APPL", L"WDY_COMPONENT", L"SPROXREG", L"TADIR"})
            image.defineTable(*sapsim::standardTable(table));
        makeResolvers();
    }

    // The variant of /CORVA/RFC_GET_ST03_DATA the image installs.
    virtual std::string st03Variant() { return {}; }

    void makeResolvers()
    {
        bsp = std::make_unique<BspApplicationResolver>(conn.get(), log.logger);
        webDynpro = std::make_unique<WebDynproResolver>(conn.get(), log.logger);
        serviceProxy = std::make_unique<ServiceProxyResolver>(conn.get(), log.logger);
        odataV4 = std::make_unique<ODataV4GroupResolver>(conn.get(), log.logger);
    }

    void addRows(const wchar_t* table, const std::vector<std::vector<std::string>>& rows)
    {
        auto image = landscape.image();
        sapsim::SqlTransaction transaction(image.database());
        auto writer = image.rowWriter(table);
        for (const auto& row : rows)
            writer.add(row);
        transaction.commit();
    }

    // Rows of one result table for the month starting on `day` (YYYYMMDD), numbered in order.
    void storeMonth(const wchar_t* resultTable, const std::string& day, const std::vector<std::vector<std::string>>& rows)
    {
        std::vector<std::vector<std::string>> stored;
        for (const auto& row : rows) {
            std::vector<std::string> values{"M", day, fmt::format("{:06}", ++rowNumber)};
            values.insert(values.end(), row.begin(), row.end());
            stored.push_back(std::move(values));
        }
        addRows(sapsim::st03StoreTable(resultTable).name.c_str(), stored);
    }

    void storeFiori(const std::vector<std::pair<std::string, std::string>>& applications)
    {
        std::vector<std::vector<std::string>> rows;
        for (const auto& [id, bspName] : applications)
            rows.push_back({fmt::format("{:06}", ++rowNumber), id, bspName});
        addRows(L"ZSIM_FIORI_APPS", rows);
    }

    // A reader over the fixture's resolvers after reading one month.
    std::unique_ptr<St03Reader> readMonth(const wchar_t* day, rfccpp::SelectList* selections = nullptr,
                                          St03ReaderSource source = St03ReaderSource::PHDSource)
    {
        auto reader = std::make_unique<St03Reader>(bsp.get(), webDynpro.get(), serviceProxy.get(), odataV4.get());
        reader->ReadDataForPhdata(conn.get(), selections, log.logger.get(), source, day, L"M");
        return reader;
    }

    // Calls of the table-data modules that read `table`'s rows (not the
    // questions for the row length of a column subset).
    std::size_t tableReads(const std::string& table) const { return tableReadCalls(table).size(); }

    std::vector<sapsim::CallLogEntry> tableReadCalls(const std::string& table) const
    {
        std::vector<sapsim::CallLogEntry> reads;
        for (auto& call : landscape.image().callLog()) {
            const auto params = lines(call.params);
            const auto has = [&](const std::string& line) { return std::ranges::find(params, line) != params.end(); };
            if (call.module.starts_with(kTableData) && has("TABLE_NAME=" + table) && !has("CALL_FLAG=C"))
                reads.push_back(std::move(call));
        }
        return reads;
    }

    std::size_t callsOf(const std::string& module) const { return calls(module).size(); }

    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            result.push_back(text.substr(start, end - start));
        result.push_back(text.substr(start));
        return result;
    }

    std::unique_ptr<BspApplicationResolver> bsp;
    std::unique_ptr<WebDynproResolver> webDynpro;
    std::unique_ptr<ServiceProxyResolver> serviceProxy;
    std::unique_ptr<ODataV4GroupResolver> odataV4;
    int rowNumber = 0;
};

// One record of a result set as "TYPE|NAME|ACCOUNT|PERIOD|COUNT".
inline std::vector<std::string> records(const St03Results& results)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < results.size(); ++i)
        lines.push_back(fmt::format("{}|{}|{}|{}|{}", util::toUtf8(results.types[i]), util::toUtf8(results.names[i]),
                                    util::toUtf8(results.accounts[i]), util::toUtf8(results.periods[i]),
                                    results.counts[i]));
    return lines;
}

} // namespace zl::abap::rfcdata::test
