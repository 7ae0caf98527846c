#include "DlvunitExclusionList.h"

#include "SqlHelpers.h"

namespace zl::abap {

DlvunitExclusionList makeDlvunitExclusionList(const std::vector<std::string>& components)
{
    DlvunitExclusionList list;
    for (const std::string& component : components) {
        if (component.empty())
            continue;
        // Asks for values already taken, not the loop position: {"", "X1"} must not start with a
        // comma.
        if (list.count != 0)
            list.sqlList += ", ";
        list.sqlList += quoteSqlLiteral(component);
        ++list.count;
    }
    if (list.count == 0)
        list.sqlList = quoteSqlLiteral(kNoDlvunitExclusions);
    return list;
}

} // namespace zl::abap
