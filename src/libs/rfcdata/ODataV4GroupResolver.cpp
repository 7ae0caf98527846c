/*
 * Accepts a path's OData V4 group only if TADIR lists it as a G4BA object; the names reach groups_
 * through loadColumnOnce, so loadGroups must run before the search.
 */
#include "WebAppResolvers.h"
#include "WebPathText.h"

#include "table/DSR3Table.h"
#include "util/TextConversion.h"

#include <algorithm>

namespace zl::abap::rfcdata {

void ODataV4GroupResolver::loadGroups()
{
    const auto onlyServiceGroups = [](table::DSR3Table& tadir) {
        tadir.addColumn(L"OBJ_NAME");
        tadir.addColumn(L"OBJECT");
        tadir.clearSelects();
        tadir.addSelect(L"OBJECT", L"EQ", L"G4BA", L"", L"I");
    };
    loadColumnOnce(
        loaded_, L"TADIR", L"OBJ_NAME",
        [&](const _bstr_t& name) {
            if (name.length() > 0)
                groups_.push_back(util::toUtf8(name));
        },
        onlyServiceGroups);
}

std::optional<_bstr_t> ODataV4GroupResolver::resolve(const _bstr_t& path)
{
    // An empty path leaves before loadGroups, so it causes no TADIR read.
    if (path.length() == 0)
        return std::nullopt;
    loadGroups();
    const auto group = findODataV4Group(path);
    if (!group)
        return std::nullopt;
    // The search compares exactly, so the group is upper-cased first, and that form is also what
    // the caller gets.
    const std::string upper = util::toUtf8(upperCase(group->view()));
    if (std::ranges::find(groups_, upper) == groups_.end())
        return std::nullopt;
    return util::toBstr(upper);
}

} // namespace zl::abap::rfcdata
