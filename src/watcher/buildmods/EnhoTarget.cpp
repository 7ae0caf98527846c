/*
 * Chooses the reported row and the object to look up by the kind of the parsed name; a method
 * needs nothing from the program name.
 */
#include "EnhoTarget.h"

#include "build/CodeUnitNames.h"

#include <optional>

namespace zl::abap {

EnhoTarget enhoTargetOf(const CrossReferenceName& parsed, std::string_view programName)
{
    const std::string program(programName);
    const std::optional<std::string> group = stripSaplPrefix(programName);
    if (const auto* method = std::get_if<TypeMethod>(&parsed))
        return {"CLAS", method->typeName, "METH", method->methodName, "CLAS", method->typeName};
    if (const auto* function = std::get_if<Function>(&parsed)) {
        const std::string name = group.value_or(program);
        return {"FUGR", name, "FUNC", function->functionName, "FUGR", name};
    }
    // The row keeps SAPLZFG as its name, while the package is looked up under FUGR ZFG.
    if (group)
        return {"PROG", program, "PROG", program, "FUGR", *group};
    return {"PROG", program, "PROG", program, "PROG", program};
}

} // namespace zl::abap
