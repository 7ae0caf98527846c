#pragma once
// Copies of large SAP tables limited to a list of values of one field: the
// reader recreates the local table and reads the SAP table in chunks of
// values through a row processor that inserts each row.
#include "IRowProc.h"
#include "sqlite3xt/SqliteCpp.h"
#include "sqlite3xt/StatementBuilders.h"
#include "sqlite3xt/SqlText.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"
#include "win/Bstr.h"

#include <algorithm>
#include <cstddef>
#include <gsl/pointers>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zl::abap::rfccpp {
class SelectList;
} // namespace zl::abap::rfccpp

namespace zl::abap::table {

class DSR3Table;

// A row processor inserting into a local table through one prepared
// statement. Preparing fails with SqliteException; inserts with
// std::bad_expected_access<SqliteExecError>.
class LocalTableRowProc : public IRowProc {
public:
    void begin() override {}
    bool takeNext() override { return true; }
    void endChunk() override {}

    // The table script of a local table whose columns are all TEXT.
    template <std::size_t N>
    static std::string textTableScript(std::string_view table, const std::string_view (&columns)[N])
    {
        std::string_view types[N];
        std::fill_n(types, N, std::string_view("TEXT"));
        return sqlite3xt::recreateTableStatement(table, columns, types);
    }

protected:
    template <std::size_t N>
    LocalTableRowProc(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger,
                      std::string_view tableName, const std::string_view (&columns)[N])
        : LocalTableRowProc(table, db, std::move(logger), sqlite3xt::insertStatement(tableName, columns))
    {
        for (const std::string_view column : columns)
            columnNames_.push_back(util::toBstr(column));
    }

    // The current row's value of the column as UTF-8; null gives the empty text.
    std::string fieldText(const _bstr_t& column);
    // Inserts the current row's values of the local table's columns, in their order.
    void copyColumns();
    void insert(std::span<const std::string> values);

    DSR3Table* table_;
    sqlite3xt::Db& db_;
    sqlite3xt::Statement insert_;
    std::vector<_bstr_t> columnNames_; // of the local table, made once for every row's lookups

private:
    LocalTableRowProc(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger,
                      const sqlite3xt::SqlStatement& insert);

    std::vector<std::string> row_; // reused
};

// RowProc names its local table (tableName), gives its table script
// (recreateScript) and is constructed from the table, the Db and the logger.
template <class RowProc> class TableReaderWithFilter {
public:
    // A null logger ends the process.
    TableReaderWithFilter(gsl::not_null<DSR3Table*> table, std::shared_ptr<util::ILogger> logger);

    // Recreates the local table and copies the rows that meet `selects` and,
    // when values are given, whose `filterField` is one of them.
    void readTable(sqlite3xt::Db& db, std::string_view filterField, std::span<const std::string> filterValues,
                   const rfccpp::SelectList& selects);

private:
    std::shared_ptr<util::ILogger> logger_;
    DSR3Table* table_;
};

} // namespace zl::abap::table
