#pragma once
// Copy of TFDIR, the function modules with their programs, with each module's
// function group and include.
#include "TableReader.h"

namespace zl::abap::table {

struct TfdirDerivedColumns {
    std::string functionGroup; // FUGR
    std::string includeName;   // INCLNAME
    bool operator==(const TfdirDerivedColumns&) const = default;
};

// FUGR is the namespace and group of a function-group main program (PNAME
// itself for any other program); INCLNAME is namespace, "L", group, "U" and
// INCLUDE, where parts the program does not yield stay empty.
TfdirDerivedColumns deriveTfdirColumns(const _bstr_t& program, const _bstr_t& include);

class TableReader_TFDIR : public LocalTableRowComponent {
public:
    TableReader_TFDIR(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger);

private:
    void appendDerived(std::span<const _bstr_t> sapValues, std::vector<std::string>& row) const override;
};

} // namespace zl::abap::table
