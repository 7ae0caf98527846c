#pragma once
// Copy of TMDIR, the methods of the classes, with the include of each method.
#include "TableReader.h"

namespace zl::abap::table {

class TableReader_TMDIR : public LocalTableRowComponent {
public:
    TableReader_TMDIR(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger);

private:
    void appendDerived(std::span<const _bstr_t> sapValues, std::vector<std::string>& row) const override;
};

} // namespace zl::abap::table
