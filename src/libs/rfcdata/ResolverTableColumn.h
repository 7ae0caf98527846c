#pragma once
// Reads one column of an SAP table through the table layer, row by row.
#include "win/Bstr.h"

#include <functional>
#include <memory>

namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::table {
class DSR3Table;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfcdata {

// Hands the field's text of every row to `take`; `prepare` may set columns and
// selections before the read opens. Table-layer failures propagate.
void readTableColumn(rfccpp::RfcConn* connection, const std::shared_ptr<util::ILogger>& logger, const wchar_t* table,
                     const wchar_t* field, const std::function<void(const _bstr_t&)>& take,
                     const std::function<void(table::DSR3Table&)>& prepare = {});

} // namespace zl::abap::rfcdata
