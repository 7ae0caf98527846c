#pragma once
// Copy of TTZCU, the system time zone.
#include "TableReader.h"

namespace zl::abap::table {

class TableReader_TTZCU : public LocalTableRowComponent {
public:
    TableReader_TTZCU(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger);
};

} // namespace zl::abap::table
