#pragma once
// The code unit a where-used full name points at, such as the FULL_NAME of an
// enhancement include ("\TY:ZCL_X\ME:DO_IT", "\FU:Z_FUNC", "\PR:ZREPORT"). The
// texts come from SAP and are taken as they are, never trusted to be well formed.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zl::abap {

// A method of a class; an interface method is named "<interface>~<method>".
struct TypeMethod {
    std::string typeName;
    std::string methodName;

    bool operator==(const TypeMethod&) const = default;
};

// The program the enhancement sits in.
struct Program {
    bool operator==(const Program&) const = default;
};

struct Function {
    std::string functionName;

    bool operator==(const Function&) const = default;
};

// An include of the program the enhancement sits in.
struct Include {
    bool operator==(const Include&) const = default;
};

using CrossReferenceName = std::variant<TypeMethod, Program, Function, Include>;

// The target of a full name made of markers such as "\TY:", "\IN:", "\ME:",
// "\FU:", "\PR:" and "\IC:", each followed by its value up to the next
// backslash. A type and a method give a TypeMethod (with the interface, without
// its namespace, in front of the method); else a function, a program or an
// include, in that order of preference. None when nothing fits.
std::optional<CrossReferenceName> parseCrossReferenceName(std::string_view fullName);

} // namespace zl::abap
