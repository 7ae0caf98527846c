#pragma once
// The software components (DLVUNIT) whose objects a pipeline ignores, as the
// list inside an SQL NOT IN condition.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap {

// Stands in the list when nothing is excluded, so that NOT IN stays valid and
// excludes no real component.
inline constexpr std::string_view kNoDlvunitExclusions = "__ZL_ABAP_NO_DLVUNIT_EXCLUSIONS__";

struct DlvunitExclusionList {
    std::string sqlList;   // the quoted values joined by ", "
    std::size_t count = 0; // how many values are excluded

    bool operator==(const DlvunitExclusionList&) const = default;
};

// The non-empty components in their order, each quoted as an SQL literal; no
// trimming, case change or removal of repeats. None: the quoted stand-in, count 0.
DlvunitExclusionList makeDlvunitExclusionList(const std::vector<std::string>& components);

} // namespace zl::abap
