#include "rfccpp/R3WhereLines.h"

#include "rfccpp/Select.h"

namespace zl::abap::rfccpp {

_bstr_t whereCondition(const Select& select)
{
    const bool pattern = select.m_Optype == CP;
    _bstr_t condition;
    if (select.m_Optype == BT)
        condition = L"( " + select.m_Type + L" BETWEEN " + toSqlLiteral(select.m_Low, false) + L" AND " +
                    toSqlLiteral(select.m_High, false) + L" )";
    else
        condition = L"( " + select.m_Type + L" " + (pattern ? _bstr_t(L"LIKE") : select.m_Option) + L" " +
                    toSqlLiteral(select.m_Low, pattern) + L" )";
    if (select.m_IncludeExclude == L"E")
        return L"( NOT " + condition + L" ) ";
    return condition;
}

std::vector<_bstr_t> makeWhereLines(const SelectList& sortedCriteria, const SelectList& resumeCriteria,
                                    const std::function<bool(const _bstr_t& field)>& isKnownField)
{
    std::vector<_bstr_t> lines;
    const Select* previous = nullptr; // the last criterion written in the current group
    auto closeGroup = [&] {
        if (previous)
            lines.emplace_back(L" )");
        previous = nullptr;
    };
    for (const Select* select : sortedCriteria) {
        if (previous && previous->m_Type.view() != select->m_Type.view())
            closeGroup();
        if (!isKnownField(select->m_Type))
            continue;
        const _bstr_t condition = whereCondition(*select);
        const bool exclude = select->m_IncludeExclude == L"E";
        if (!previous) {
            if (!lines.empty())
                lines.emplace_back(L" AND  ");
            lines.push_back(L"( " + condition);
        } else if (!exclude) {
            lines.push_back(L" OR " + condition);
        } else if (previous->m_IncludeExclude == L"E") {
            lines.push_back(L" AND " + condition);
        } else {
            lines.push_back(L" ) AND ( " + condition);
        }
        previous = select;
    }
    closeGroup();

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
