#pragma once
// The object that uses a type, told from the name of the include in which
// WBCROSSGT records the use: a method, a class pool, a function module, a
// function-group include, an enhancement or a plain program.
#include "win/Bstr.h"

#include <optional>
#include <string>

namespace zl::abap::table {

struct IncludeCaller {
    std::wstring type;   // PROG, METH, CLAS, FUNC, INCL or ENHO
    std::wstring caller; // the include itself, or the class or enhancement it belongs to
    bool operator==(const IncludeCaller&) const = default;
};

// Nothing for the includes of interface pools, whose rows are not copied.
// A null include counts as empty.
std::optional<IncludeCaller> classifyInclude(const _bstr_t& include);

} // namespace zl::abap::table
