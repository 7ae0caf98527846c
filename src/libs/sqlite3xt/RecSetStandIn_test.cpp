// The record set's members for this test program. The real ones live in the
// table library, which links this one and so cannot be linked into its tests;
// here a record set always carries a fresh SQL state, as on a local table.
#include "table/IRecSet.h"
#include "table/SqlRecSetData.h"

namespace zl::abap::table {

IRecSet::IRecSet(ITable* table) : sqlData_(new SqlRecSetData), table_(table) {}

IRecSet::~IRecSet() { delete sqlData_; }

void IRecSet::setTable(ITable* table) { table_ = table; }

void IRecSet::resetData()
{
    delete sqlData_;
    sqlData_ = new SqlRecSetData;
}

} // namespace zl::abap::table
