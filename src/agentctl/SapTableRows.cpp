/*
 * Opens an SAP table through the table layer with the requested columns and equality selections,
 * then passes that one table object to the caller's visitor for each row, moving it forward
 * between calls.
 */
#include "SapTableRows.h"

#include "CliLogger.h"
#include "sqlite3xt/IRecSet.h"
#include "table/DSR3Table.h"
#include "util/TextConversion.h"

namespace zl::abap::cli {

namespace {

_bstr_t bstrOf(std::wstring_view text)
{
    return util::toBstr(text.data(), text.size());
}

} // namespace

void readSapRows(rfccpp::RfcConn& connection, std::wstring_view table, std::initializer_list<std::wstring_view> columns,
                 std::initializer_list<SapSelection> selections, const std::function<void(table::ITable&)>& visit)
{
    const auto sapTable = table::makeUniqueDSR3Table(bstrOf(table), &connection, cliLogger());
    for (const auto column : columns)
        sapTable->addColumn(bstrOf(column));
    sapTable->clearSelects();
    for (const auto& selection : selections)
        sapTable->addSelect(bstrOf(selection.field), L"EQ", util::toBstr(selection.value), L"", L"I");
    // Declared after the table, so it lets go of the table first on every way out.
    table::IRecSet recordSet;
    recordSet.setTable(sapTable.get());
    sapTable->OpenForRead(&recordSet, table::OPEN_TBL_SELECT, 0);
    // Checked before the first visit, so a read without rows never calls the visitor. The visitor
    // must not advance the table itself, or rows would be skipped.
    while (!sapTable->isEof()) {
        visit(*sapTable);
        sapTable->getNextRow();
    }
}

} // namespace zl::abap::cli
