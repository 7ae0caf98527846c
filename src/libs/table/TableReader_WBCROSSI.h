#pragma once
// Copy of WBCROSSI, the uses of includes in programs, limited to a list of values.
#include "TableReaderWithFilter.h"

namespace zl::abap::table {

class WBCROSSIRowProcReader : public LocalTableRowProc {
public:
    static constexpr std::string_view tableName = "WBCROSSI";
    static std::string recreateScript();

    WBCROSSIRowProcReader(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger);
    ~WBCROSSIRowProcReader() override;
    void processRow() override;
};

using TableReaderWithFilter_WBCROSSI = TableReaderWithFilter<WBCROSSIRowProcReader>;

} // namespace zl::abap::table
