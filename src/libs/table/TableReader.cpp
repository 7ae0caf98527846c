// Reading an SAP table row by row into a component.
#include "TableReader.h"

#include "sqlite3xt/IRecSet.h"
#include "DSR3Table.h"
#include "ValueChunks.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/Select.h"
#include "util/TextConversion.h"

#include <gsl/assert>

namespace zl::abap::table {

// The connection is borrowed, not owned, so it must outlive the reader.
RfcTableReader::RfcTableReader(gsl::not_null<rfccpp::RfcConn*> connection, std::shared_ptr<util::ILogger> logger)
    : logger_(std::move(logger)), connection_(connection)
{
    Expects(logger_ != nullptr);
}

std::expected<std::uint64_t, std::string> RfcTableReader::readTable(const _bstr_t& table,
                                                                    RfcTableRowReaderComponent& component)
{
    // The temporary list lives until the call returns, which is long enough because the other
    // overload uses it only during the read.
    return readTable(table, component, rfccpp::SelectList{});
}

std::expected<std::uint64_t, std::string> RfcTableReader::readTable(const _bstr_t& table,
                                                                    RfcTableRowReaderComponent& component,
                                                                    const rfccpp::SelectList& selects)
{
    const std::string tableText = util::toUtf8(table);
    logger_->debug("Start: {}", tableText);
    // Asked before the table object is built, so an unknown name comes back as an error text and
    // the component is not called.
    if (!connection_->doesRfcTABLExist(table))
        return std::unexpected(
            fmt::format("Table {} does not exist or is not accessible (RFC type lookup failed)", tableText));

    const std::unique_ptr<DSR3Table> sapTable = makeUniqueDSR3Table(table, connection_, logger_);
    // Declared after the table, so it lets go of the table first on every way out.
    IRecSet recordSet;
    recordSet.setTable(sapTable.get());
    // The selections must be on the table before it is opened, as the open is what starts the
    // read.
    ChunkSelections(&selects).applyTo(*sapTable, nullptr, {});
    try {
        sapTable->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    } catch (const ReadDeniedException& e) {
        return std::unexpected(std::string(e.what()));
    }
    // Called even when no row qualifies; the count is then 0 and processRow never runs.
    component.prepare(sapTable.get());

    std::uint64_t count = 0;
    while (!sapTable->isEof()) {
        component.processRow(sapTable.get());
        // Moves on only after the component is done, because processRow reads the values from the
        // current row.
        sapTable->getNextRow();
        ++count;
    }
    logger_->debug("End. # rows read: {}", count);
    return count;
}

void LocalTableRowComponent::prepare(DSR3Table* table)
{
    // Keeps the order of sapColumns_, which processRow relies on; fields_ must already have the
    // same size.
    for (std::size_t i = 0; i < sapColumns_.size(); ++i)
        fields_[i] = table->getIField(sapColumns_[i]);
}

void LocalTableRowComponent::processRow(DSR3Table* table)
{
    // Starts each row afresh, so no value of the previous row is inserted again.
    values_.clear();
    for (IField* field : fields_)
        values_.push_back(table->getFieldValue(field));
    insertCurrentRow();
}

} // namespace zl::abap::table
