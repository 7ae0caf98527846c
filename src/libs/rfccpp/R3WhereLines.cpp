#include "rfccpp/R3WhereLines.h"

#include "rfccpp/Select.h"
#include "util/TextConversion.h"

namespace zl::abap::rfccpp {

_bstr_t whereCondition(const Select& select)
{
    const std::wstring_view op = select.m_Optype == CP ? std::wstring_view(L"LIKE") : select.m_Option.view();
    return util::toBstr(selectCondition(select, op));
}

std::vector<_bstr_t> makeWhereLines(const SelectList& sortedCriteria, const SelectList& resumeCriteria,
                                    const std::function<bool(const _bstr_t& field)>& isKnownField)
{
    std::vector<_bstr_t> lines;
    forEachWherePiece(
        sortedCriteria, [&](const Select& select) { return isKnownField(select.m_Type); },
        [](const Select& select) { return std::wstring(whereCondition(select).view()); },
        [&](std::wstring piece) { lines.push_back(util::toBstr(piece)); });

    if (resumeCriteria.empty())
        return lines;
    if (!lines.empty())
        lines.emplace_back(L" AND ");
    lines.emplace_back(L"( ");
    bool first = true;
    for (const Select* select : resumeCriteria) {
        lines.push_back(first ? whereCondition(*select) : L" AND " + whereCondition(*select));
        first = false;
    }
    lines.emplace_back(L" )");
    return lines;
}

} // namespace zl::abap::rfccpp
