#pragma once
// Copy of ENHINCINX, the enhancement includes and the programs they enhance.
#include "TableReader.h"

namespace zl::abap::table {

class TableReader_ENHINCINX : public LocalTableRowComponent {
public:
    TableReader_ENHINCINX(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger);
};

} // namespace zl::abap::table
