#pragma once
// Copies of SAP tables into local tables of the same name: RfcTableReader
// reads an SAP table row by row and hands each row to a component that owns
// the local table and inserts the row. The components open no transaction; a
// caller wanting the copy in one transaction wraps the read in one.
#include "sqlite3xt/SqliteCpp.h"
#include "sqlite3xt/StatementBuilders.h"
#include "sqlite3xt/SqlText.h"
#include "util/ILogger.h"
#include "win/Bstr.h"

#include <cstdint>
#include <expected>
#include <gsl/pointers>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::rfccpp {
class RfcConn;
class SelectList;
} // namespace zl::abap::rfccpp

namespace zl::abap::table {

class DSR3Table;
struct IField;

class RfcTableRowReaderComponent {
public:
    // A null logger ends the process.
    explicit RfcTableRowReaderComponent(std::shared_ptr<util::ILogger> logger);
    virtual ~RfcTableRowReaderComponent();
    RfcTableRowReaderComponent(const RfcTableRowReaderComponent&) = delete;
    RfcTableRowReaderComponent& operator=(const RfcTableRowReaderComponent&) = delete;

    // Once the table is open: looks up the handles of the columns read.
    virtual void prepare(DSR3Table* table) = 0;
    // For the table's current row.
    virtual void processRow(DSR3Table* table) = 0;

protected:
    std::shared_ptr<util::ILogger> logger_;
};

class RfcTableReader {
public:
    // A null logger ends the process.
    RfcTableReader(gsl::not_null<rfccpp::RfcConn*> connection, std::shared_ptr<util::ILogger> logger);

    // The number of rows handed to the component, or an error text when SAP
    // does not know the table or the user may not display it. Table and
    // component exceptions propagate.
    std::expected<std::uint64_t, std::string> readTable(const _bstr_t& table, RfcTableRowReaderComponent& component);
    // Only the rows that meet `selects`; an empty list reads the whole table.
    std::expected<std::uint64_t, std::string> readTable(const _bstr_t& table, RfcTableRowReaderComponent& component,
                                                        const rfccpp::SelectList& selects);

private:
    std::shared_ptr<util::ILogger> logger_;
    rfccpp::RfcConn* connection_;
};

// Binds the values as text to parameters 1, 2, ... and runs the insert to its
// end. Failures are thrown as std::bad_expected_access<SqliteExecError>.
void insertTextRow(sqlite3xt::Statement& insert, std::span<const std::string> values);

// A component copying fixed SAP columns into its local table, with columns a
// subclass derives from them behind the copied ones. Constructing it drops and
// recreates the local table and prepares the insert; failures are thrown as
// std::bad_expected_access<SqliteExecError>.
class LocalTableRowComponent : public RfcTableRowReaderComponent {
public:
    void prepare(DSR3Table* table) override;
    void processRow(DSR3Table* table) override;

    // One row from the values of the SAP columns, in the order they are read;
    // a null value counts as empty.
    void insertRow(std::span<const _bstr_t> sapValues);

protected:
    // The local table `table` with its columns and declared types, filled
    // from the SAP columns and the derived ones.
    template <std::size_t SapCount, std::size_t LocalCount>
    LocalTableRowComponent(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger, std::string_view table,
                           const std::string_view (&sapColumns)[SapCount],
                           const std::string_view (&localColumns)[LocalCount],
                           const std::string_view (&localTypes)[LocalCount])
        : LocalTableRowComponent(db, std::move(logger), sapColumns,
                                 sqlite3xt::recreateTableStatement(table, localColumns, localTypes),
                                 sqlite3xt::insertStatement(table, localColumns))
    {
    }

    // Appends the derived columns' texts to `row`, which holds the copied ones.
    virtual void appendDerived(std::span<const _bstr_t> sapValues, std::vector<std::string>& row) const;

private:
    LocalTableRowComponent(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger,
                           std::span<const std::string_view> sapColumns, const std::string& recreateScript,
                           const sqlite3xt::SqlStatement& insert);
    // Inserts the row held in values_.
    void insertCurrentRow();

    std::vector<_bstr_t> sapColumns_;
    std::vector<IField*> fields_; // null until prepare
    sqlite3xt::Db& db_;
    sqlite3xt::Statement insert_;
    std::vector<_bstr_t> values_;  // the current row, reused
    std::vector<std::string> row_; // its local texts, reused
};

} // namespace zl::abap::table
