#pragma once
// Where an enhancement include points: the code unit it enhances and the TADIR
// object whose package that code unit is reported under.
#include "CrossReferenceName.h"

#include <string>
#include <string_view>

namespace zl::abap {

// The row an enhancement gives (type, name, methodType, method) and the TADIR
// object (lookupType, lookupName) whose package the row takes.
struct EnhoTarget {
    std::string type;
    std::string name;
    std::string methodType;
    std::string method;
    std::string lookupType;
    std::string lookupName;

    bool operator==(const EnhoTarget&) const = default;
};

// The target of an enhancement in program `programName` whose full name parsed
// as `parsed`. A function module and the program of a function group
// (SAPL<group>) are found under the function group.
EnhoTarget enhoTargetOf(const CrossReferenceName& parsed, std::string_view programName);

} // namespace zl::abap
