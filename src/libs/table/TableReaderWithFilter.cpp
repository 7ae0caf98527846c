#include "TableReaderWithFilter.h"

#include "DSR3Table.h"
#include "TableReader.h"
#include "TableReader_TADIR.h"
#include "TableReader_WBCROSSGT.h"
#include "TableReader_WBCROSSI.h"
#include "rfccpp/Select.h"
#include "util/TextConversion.h"

#include <gsl/assert>
#include <vector>

namespace zl::abap::table {

LocalTableRowProc::LocalTableRowProc(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db,
                                     std::shared_ptr<util::ILogger> logger, const sqlite3xt::SqlStatement& insert)
    : IRowProc(std::move(logger)), table_(table), db_(db), insert_(db, insert, logger_)
{
}

std::string LocalTableRowProc::fieldText(const _bstr_t& column)
{
    return util::toUtf8(table_->getFieldValue(column));
}

void LocalTableRowProc::copyColumns()
{
    row_.clear();
    for (const _bstr_t& column : columnNames_)
        row_.push_back(fieldText(column));
    insert(row_);
}

void LocalTableRowProc::insert(std::span<const std::string> values)
{
    insertTextRow(insert_, values);
}

template <class RowProc>
TableReaderWithFilter<RowProc>::TableReaderWithFilter(gsl::not_null<DSR3Table*> table,
                                                      std::shared_ptr<util::ILogger> logger)
    : logger_(std::move(logger)), table_(table)
{
    Expects(logger_ != nullptr);
}

template <class RowProc>
void TableReaderWithFilter<RowProc>::readTable(sqlite3xt::Db& db, std::string_view filterField,
                                               std::span<const std::string> filterValues,
                                               const rfccpp::SelectList& selects)
{
    logger_->info("Read {} table", RowProc::tableName);
    db.exec(RowProc::recreateScript()).value();
    RowProc processor(table_, db, logger_);
    _bstr_t field = util::toBstr(filterField);
    std::vector<_bstr_t> values;
    values.reserve(filterValues.size());
    for (const auto& value : filterValues)
        values.push_back(util::toBstr(value));
    table_->readTableWithProc(&processor, selects.empty() ? nullptr : &selects, &field,
                              values.empty() ? nullptr : &values, nullptr);
}

template class TableReaderWithFilter<TadirRowProcReader>;
template class TableReaderWithFilter<WBCROSSGTRowProcReader>;
template class TableReaderWithFilter<WBCROSSIRowProcReader>;

} // namespace zl::abap::table
