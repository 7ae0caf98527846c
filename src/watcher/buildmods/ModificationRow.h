#pragma once
// One changed code unit of a transport as the build-modifications document
// lists it: the code unit named as in the build map, and the non-code object
// (changed table, enhancement implementation) that led to it, if any.
#include "build/CodeUnitNames.h"

#include <string>
#include <string_view>

namespace zl::abap {

struct ModificationRow {
    std::string methodType;
    std::string parent;
    std::string methodName;
    std::string nonCodeName; // empty for a change of the code unit itself
    std::string nonCodeType;

    // The code unit alone, for its unique id.
    MethodRow methodRow() const { return {methodType, parent, methodName}; }

    bool operator==(const ModificationRow&) const = default;
};

// The row of a code unit of object `name`; the parent is kept only for
// exactly "METH" and "INCL", as for the build map.
ModificationRow makeModificationRow(std::string_view name, std::string_view methodType, std::string_view method,
                                    std::string_view nonCodeName, std::string_view nonCodeType);

} // namespace zl::abap
