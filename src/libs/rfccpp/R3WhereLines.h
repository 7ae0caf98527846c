#pragma once
// The ABAP Open-SQL WHERE lines of a batched SAP table read: the read's
// criteria grouped by field (includes joined by OR, excludes by AND), then the
// criteria that resume after the previous batch. One condition per line;
// values are always written as quoted literals.
#include "win/Bstr.h"

#include <functional>
#include <vector>

namespace zl::abap::rfccpp {

class Select;
class SelectList;

// "( FIELD OP 'value' )", "( FIELD LIKE 'pattern' )" or
// "( FIELD BETWEEN 'low' AND 'high' )"; an exclude becomes "( NOT ... ) ".
_bstr_t whereCondition(const Select& select);

// `sortedCriteria` sorted with less_select; criteria whose field `isKnownField`
// rejects are left out (the module still gets them as key selections).
std::vector<_bstr_t> makeWhereLines(const SelectList& sortedCriteria, const SelectList& resumeCriteria,
                                    const std::function<bool(const _bstr_t& field)>& isKnownField);

} // namespace zl::abap::rfccpp
