#pragma once
// Copy of WBCROSSGT, the uses of global types, limited to a list of values;
// each row gets the type and name of the object that uses the type.
#include "TableReaderWithFilter.h"

namespace zl::abap::table {

class WBCROSSGTRowProcReader : public LocalTableRowProc {
public:
    static constexpr std::string_view tableName = "WBCROSSGT";
    static std::string recreateScript();

    WBCROSSGTRowProcReader(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db,
                           std::shared_ptr<util::ILogger> logger);
    // Rows used from interface pools are left out.
    void processRow() override;
};

using TableReaderWithFilter_WBCROSSGT = TableReaderWithFilter<WBCROSSGTRowProcReader>;

} // namespace zl::abap::table
