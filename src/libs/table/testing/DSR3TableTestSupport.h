#pragma once
// Test support of the SAP table: the test landscape with the add-on modules, a
// logged-on connection, the published configuration of the test process (its
// user-data folder holds the tables-to-ignore files and the dataset locks), and
// a row processor that records what it is handed.
#include "table/DSR3Table.h"
#include "sqlite3xt/IRecSet.h"
#include "table/IRowProc.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/testing/QasParams.h"
#include "sapsim/SystemImage.h"
#include "sapsim/TestLandscape.h"
#include "sqlite3xt/testing/LegacyDbTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zl::abap::table::test {

namespace sapsim = platform::sapsim;

class SapTableTest : public LegacyDbTest {
protected:
    static constexpr const char* kTableData = "/CORVA/RFC_GET_TABLE_DATA";

    void SetUp() override
    {
        LegacyDbTest::SetUp();
        if (IsSkipped())
            return;
        auto image = landscape.image();
        for (const char* module :
             {kTableData, "/CORVA/RFC_GET_TABLE_DATA2", "/CORVA/RFC_GET_TABLE_ROW_COUNT", "/CORVA/RFC_GET_NAMETAB"})
            image.setModule(module, true);
        conn = std::make_unique<rfccpp::RfcConn>(log.logger->getLogger());
        conn->setSleeper([](std::chrono::milliseconds) {});
        conn->setConnectionParams(testing::qasParams());
    }

    std::unique_ptr<DSR3Table> table(const wchar_t* name)
    {
        return makeUniqueDSR3Table(name, conn.get(), log.logger);
    }

    void define(const sapsim::TableDefinition& definition, const std::vector<std::vector<std::string>>& rows)
    {
        auto image = landscape.image();
        image.defineTable(definition);
        sapsim::SqlTransaction transaction(image.database());
        auto writer = image.rowWriter(definition.name);
        for (const auto& row : rows)
            writer.add(row);
        transaction.commit();
    }

    // The calls of one module, in order.
    std::vector<sapsim::CallLogEntry> calls(const std::string& module) const
    {
        std::vector<sapsim::CallLogEntry> result;
        for (auto& entry : landscape.image().callLog())
            if (entry.module == module)
                result.push_back(std::move(entry));
        return result;
    }
    void resetCalls() { landscape.image().resetCalls(); }

    // The table-data calls that read rows, without the dictionary look-ups in DD03L.
    std::vector<sapsim::CallLogEntry> batches() const
    {
        std::vector<sapsim::CallLogEntry> result;
        for (auto& entry : calls(kTableData))
            if (entry.params.find("TABLE_NAME=DD03L") == std::string::npos)
                result.push_back(std::move(entry));
        return result;
    }

    sapsim::TestLandscape landscape;
    std::unique_ptr<rfccpp::RfcConn> conn;
};

// The named fields of the table's current row, joined with "|".
inline std::wstring joinedFields(ITable& table, const std::vector<_bstr_t>& fields)
{
    std::wstring row;
    for (const auto& field : fields)
        row += (row.empty() ? L"" : L"|") + std::wstring(table.getFieldValue(field).view());
    return row;
}

// Keeps the values of the named fields of every row it is handed.
class RecordingProc : public IRowProc {
public:
    RecordingProc(ITable& table, std::vector<_bstr_t> fields, std::shared_ptr<util::ILogger> logger)
        : IRowProc(std::move(logger)), table_(table), fields_(std::move(fields))
    {
    }

    void begin() override { ++begins; }
    void processRow() override { rows.push_back(joinedFields(table_, fields_)); }
    bool takeNext() override
    {
        ++takeNextAsked;
        return take;
    }
    void endChunk() override { ++chunksEnded; }
    bool stopRequested() override { return stop; }
    bool stopOverridden() override { return overrideStop; }

    std::vector<std::wstring> rows;
    int begins = 0;
    int takeNextAsked = 0;
    int chunksEnded = 0;
    bool take = true;
    bool stop = false;
    bool overrideStop = false;

private:
    ITable& table_;
    std::vector<_bstr_t> fields_;
};

// Every row of an open table: the named fields joined with "|".
inline std::vector<std::wstring> readAll(ITable& table, const std::vector<_bstr_t>& fields)
{
    std::vector<std::wstring> rows;
    while (!table.isEof()) {
        rows.push_back(joinedFields(table, fields));
        table.getNextRow();
    }
    return rows;
}

} // namespace zl::abap::table::test
