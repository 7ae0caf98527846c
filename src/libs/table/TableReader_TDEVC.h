#pragma once
// Copy of TDEVC, the packages with their delivery units and components.
#include "TableReader.h"

namespace zl::abap::table {

class TableReader_TDEVC : public LocalTableRowComponent {
public:
    TableReader_TDEVC(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger);
};

} // namespace zl::abap::table
