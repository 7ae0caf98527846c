/*
 * Builds a row by having classifyMethodRow settle type, parent and method name, then adding the
 * non-code name and type as given, empty or not.
 */
#include "ModificationRow.h"

namespace zl::abap {

ModificationRow makeModificationRow(std::string_view name, std::string_view methodType, std::string_view method,
                                    std::string_view nonCodeName, std::string_view nonCodeType)
{
    MethodRow row = classifyMethodRow(name, methodType, method);
    return {std::move(row.methodType), std::move(row.parent), std::move(row.methodName), std::string(nonCodeName),
            std::string(nonCodeType)};
}

} // namespace zl::abap
