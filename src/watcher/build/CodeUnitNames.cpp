/*
 * Builds the path and id texts of code units by plain string work, without any state.
 * classifyMethodRow decides whether a row keeps its parent, and methodUniqueId then picks the
 * two-part or three-part form by whether that parent is empty. Slashes are escaped in paths but
 * not in ids.
 */
#include "CodeUnitNames.h"

#include <algorithm>
#include <fmt/format.h>

namespace zl::abap {

std::string escapeNameSlashes(std::string_view name)
{
    std::string escaped(name);
    std::ranges::replace(escaped, '/', '\\');
    return escaped;
}

std::string buildMapFilePath(std::string_view package, std::string_view type, std::string_view name)
{
    return fmt::format("{}/{}/{}", escapeNameSlashes(package), type, escapeNameSlashes(name));
}

std::string deletedFilePath(const MethodRow& row)
{
    return fmt::format("{}/{}", row.methodType, escapeNameSlashes(row.methodName));
}

MethodRow classifyMethodRow(std::string_view clas, std::string_view methodType, std::string_view method)
{
    const bool hasParent = methodType == "METH" || methodType == "INCL";
    return {std::string(methodType), hasParent ? std::string(clas) : std::string(), std::string(method)};
}

std::string methodUniqueId(const MethodRow& row)
{
    if (row.parent.empty())
        return fmt::format("{}|{}", row.methodType, row.methodName);
    return fmt::format("{}|{}|{}", row.methodType, row.parent, row.methodName);
}

std::optional<std::string> stripSaplPrefix(std::string_view programName)
{
    constexpr std::string_view sapl = "SAPL";
    if (programName.size() > 3 && programName.starts_with(sapl))
        return std::string(programName.substr(sapl.size()));
    if (programName.size() < 2 || programName.front() != '/')
        return std::nullopt;
    // For /NS/SAPLFG the second slash is at index 3, so the rest is SAPLFG and the result is /NS/
    // plus FG; a name with only the leading slash has no namespace and gives nothing.
    const auto second = programName.find('/', 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = programName.substr(second + 1);
    if (rest.size() <= 3 || !rest.starts_with(sapl))
        return std::nullopt;
    return std::string(programName.substr(0, second + 1)) + std::string(rest.substr(sapl.size()));
}

} // namespace zl::abap
