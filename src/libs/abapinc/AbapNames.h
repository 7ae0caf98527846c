#pragma once
// Translation between ABAP object names and the names of the programs and
// includes that hold their source: namespaces (/NS/), function-group main
// programs (SAPL + group) and class-pool includes (class name padded with "="
// to 30 characters, then a suffix).
#include "WfException.h"
#include "win/Bstr.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zl::abap::work {

// Width of the class-name part of a class-pool include name.
inline constexpr std::size_t classNameWidth = 30;

// Last five characters of a method include ("CM" and the base-36 method index).
inline constexpr std::wstring_view methodIncludeRegex = L"CM\\w\\w\\w$";

enum class ClassIncludeKind : int {
    None = 0,
    ClassPool = 1,
    SectionInclude = 2,
    LocalInclude = 3,
    TestClassInclude = 4,
    MethodInclude = 5,
};

struct ClassPoolName {
    bool isClassPoolInclude = false;
    ClassIncludeKind kind = ClassIncludeKind::None;
    bool operator==(const ClassPoolName&) const = default;
};

// The part after "CC" of a local class include.
enum class ExtendedClassTypeValue : int { Def = 0, Imp = 1, Mac = 2 };

// Splits "/NS/NAME" into "/NS/" and "NAME". A name without a leading "/" leaves
// `ns` as it was and gives the whole name as `rest`. False (nothing written) for
// a null or one-character name and for "/..." without a second "/".
bool splitNamespace(const _bstr_t& name, _bstr_t& ns, _bstr_t& rest);

// "SAPLZSD" gives the group ZSD, "/CORVA/SAPLRFC" the namespace /CORVA/ and the
// group RFC. False when the program is no function-group main program; `ns`
// may have been written even then.
bool functionGroupFromProgram(const _bstr_t& program, _bstr_t& ns, _bstr_t& group);

// Which class-pool include, if any, the name is; only the suffix and the length
// are looked at. Throws std::invalid_argument for a null name.
ClassPoolName parseClassPoolName(const _bstr_t& name);

// The local include "<class padded to 30>CC<DEF|IMP|MAC>". An empty name gives
// "", a name longer than 30 characters comes back unchanged. Throws
// std::invalid_argument for a suffix value outside the enumeration.
std::wstring classIncludeName(const std::wstring& className, ExtendedClassTypeValue suffix);

} // namespace zl::abap::work

namespace zl::abap::abapinc {

// The include of one class method: the class name cut or padded with "=" to 30
// characters, "CM" and the method index as three base-36 digits. The index is
// read like _wtoi; outside 0..46655 it throws work::WfException.
_bstr_t makeMethnumName(const _bstr_t& className, const _bstr_t& methodIndex);

} // namespace zl::abap::abapinc
