#pragma once
// Copy of TADIR, the repository's object directory, limited to a list of values.
#include "TableReaderWithFilter.h"

namespace zl::abap::table {

class TadirRowProcReader : public LocalTableRowProc {
public:
    static constexpr std::string_view tableName = "TADIR";
    static std::string recreateScript();

    TadirRowProcReader(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger);
    void processRow() override;
};

using TableReaderWithFilter_TADIR = TableReaderWithFilter<TadirRowProcReader>;

} // namespace zl::abap::table
