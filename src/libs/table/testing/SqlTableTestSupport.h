#pragma once
// Tests of SqlTable: encrypted database files under the test's user-data folder,
// a table shaped like the performance-history tables, and a peer connection.
#include "sqlite3xt/IRecSet.h"
#include "sqlite3xt/SqlRecSetData.h"
#include "table/SqlTable.h"
#include "sqlite3xt/testing/LegacyDbTestSupport.h"
#include "util/AgentExceptions.h"

#include <gmock/gmock.h>
#include <sqlite3.h>
#include <string>

namespace zl::abap::table::test {

class SqlTableTest : public LegacyDbTest {
protected:
    std::string keyHex() override { return processKeyHex(); }

    void SetUp() override
    {
        LegacyDbTest::SetUp();
        if (IsSkipped())
            return;
        db = connect();
    }

    std::unique_ptr<SqlTable> table(const _bstr_t& name = L"PH", DbSqliteConnection* on = nullptr)
    {
        return makeSqlTable(name, on ? on : db.get(), log.logger);
    }

    // The columns of a performance-history table: a key text, a text, two 64-bit counts.
    static void perfHistFields(IFieldList& fields)
    {
        fields.addField(L"NAME", 60, true);
        fields.addField(L"MONTH", 6, false);
        fields.addField(L"CALLS");
        fields.addField(L"TIME");
    }

    // Writes `rows` rows NAME<i>, MONTH "202612", CALLS 5e9 + i, TIME i into `target`.
    static void writeRows(SqlTable& target, int from, int to)
    {
        for (int i = from; i < to; ++i) {
            target.addAddField(_bstr_t(L"NAME"), util::toBstr(L"N" + std::to_wstring(i)));
            target.addAddField(_bstr_t(L"MONTH"), _bstr_t(L"202612"));
            target.addAddInt64Field(_bstr_t(L"CALLS"), 5'000'000'000LL + i);
            target.addAddInt64Field(_bstr_t(L"TIME"), i);
            target.writeAddRow();
        }
    }

    // Creates table `name` of the performance-history shape holding rows 0 to `rows` - 1.
    void fillTable(int rows, const _bstr_t& name = L"PH")
    {
        auto target = table(name);
        IFieldList fields;
        perfHistFields(fields);
        IRecSet batch(target.get());
        target->initAdd(&batch, &fields);
        writeRows(*target, 0, rows);
        batch.commit();
    }

    // The SQL text of the record set's statement or, for a read, the stored text.
    static std::string sqlOf(const IRecSet& recordSet)
    {
        return recordSet.sqlData()->statement ? sqlite3_sql(recordSet.sqlData()->statement)
                                              : util::toUtf8(recordSet.sqlData()->sqlText);
    }

    std::unique_ptr<DbSqliteConnection> db;
};

} // namespace zl::abap::table::test
