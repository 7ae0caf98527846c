#pragma once
// How both build actions name a code unit: the file path of its object in a
// package and its unique id. A code unit must get the same names in a build map
// and in a build-modifications document, or the backend cannot match them.
#include <optional>
#include <string>
#include <string_view>

namespace zl::abap {

// A code unit: its type (METH, FUNC, INCL, PROG, ... or a TADIR type for a
// deleted object), the class or function group it belongs to (only for METH and
// INCL, else empty) and its name.
struct MethodRow {
    std::string methodType;
    std::string parent;
    std::string methodName;

    bool operator==(const MethodRow&) const = default;
};

// The name with every "/" replaced by "\": namespaces must not add path levels.
std::string escapeNameSlashes(std::string_view name);

// "<package>/<type>/<name>" with the package and the name escaped.
std::string buildMapFilePath(std::string_view package, std::string_view type, std::string_view name);

// "<type>/<name>" of a deleted object's row (TADIR type and object name), escaped.
std::string deletedFilePath(const MethodRow& row);

// The row of a code unit; the parent is kept only for exactly "METH" and "INCL".
MethodRow classifyMethodRow(std::string_view clas, std::string_view methodType, std::string_view method);

// "<type>|<parent>|<name>", or "<type>|<name>" without a parent.
std::string methodUniqueId(const MethodRow& row);

// The function group whose main program `programName` is: "SAPL" removed from
// the start of the name or right after its namespace (SAPLZFG gives ZFG,
// /NS/SAPLFG gives /NS/FG); none for any other program.
std::optional<std::string> stripSaplPrefix(std::string_view programName);

} // namespace zl::abap
