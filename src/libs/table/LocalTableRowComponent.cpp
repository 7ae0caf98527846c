// The local side of a table copy: the recreated table, its prepared insert
// and the conversion of one SAP row into local texts.
#include "TableReader.h"

#include "util/TextConversion.h"

#include <gsl/assert>

namespace zl::abap::table {

RfcTableRowReaderComponent::RfcTableRowReaderComponent(std::shared_ptr<util::ILogger> logger)
    : logger_(std::move(logger))
{
    Expects(logger_ != nullptr);
}

RfcTableRowReaderComponent::~RfcTableRowReaderComponent() = default;

void insertTextRow(sqlite3xt::Statement& insert, std::span<const std::string> values)
{
    int parameter = 1;
    for (const auto& value : values)
        insert.bind(parameter++, std::string_view(value)).value();
    insert.execute().value();
}

LocalTableRowComponent::LocalTableRowComponent(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger,
                                               std::span<const std::string_view> sapColumns,
                                               const std::string& recreateScript,
                                               const sqlite3xt::SqlStatement& insert)
    : RfcTableRowReaderComponent(std::move(logger)), db_(db), insert_(db, logger_)
{
    for (const auto column : sapColumns)
        sapColumns_.push_back(util::toBstr(column));
    fields_.assign(sapColumns_.size(), nullptr);
    db_.exec(recreateScript).value();
    insert_.prepare(insert).value();
}

void LocalTableRowComponent::insertRow(std::span<const _bstr_t> sapValues)
{
    values_.assign(sapValues.begin(), sapValues.end());
    insertCurrentRow();
}

void LocalTableRowComponent::insertCurrentRow()
{
    row_.clear();
    for (auto& value : values_) {
        if (!value)
            value = util::toBstr(std::string_view{});
        row_.push_back(util::toUtf8(value));
    }
    appendDerived(values_, row_);
    insertTextRow(insert_, row_);
}

void LocalTableRowComponent::appendDerived(std::span<const _bstr_t> /*sapValues*/,
                                           std::vector<std::string>& /*row*/) const
{
}

} // namespace zl::abap::table
