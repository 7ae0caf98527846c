// Classification of the using include of a WBCROSSGT row. The rules run in a
// fixed order and a later rule may override an earlier one: a class whose name
// begins with L is classified by the function-group rule after the class rules.
#include "IncludeCaller.h"

#include "abapinc/AbapNames.h"
#include "util/TextConversion.h"

#include <cstddef>
#include <string_view>

namespace zl::abap::table {

namespace {

using work::classNameWidth;

constexpr std::size_t methodIncludeLength = classNameWidth + 5;      // class, "CM", three digits
constexpr std::size_t enhancementIncludeLength = classNameWidth + 1; // name, "E"
constexpr std::size_t minFunctionGroupIncludeLength = 8;
constexpr std::size_t minInterfacePoolIncludeLength = classNameWidth + 2;

bool isDecimalDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// The name in the first 30 characters: trailing '=' and blanks dropped, but
// never the first character.
std::wstring paddedNamePart(std::wstring_view include)
{
    std::size_t last = classNameWidth - 1;
    while (last > 0 && (include[last] == L'=' || include[last] == L' '))
        --last;
    return std::wstring(include.substr(0, last + 1));
}

bool isMethodInclude(std::wstring_view include)
{
    return include.size() == methodIncludeLength && include[classNameWidth] == L'C' &&
           include[classNameWidth + 1] == L'M';
}

// The name behind the namespace, when there is one to look at: none for a
// "/..." without a second "/".
std::optional<std::wstring> nameBehindNamespace(const _bstr_t& include)
{
    _bstr_t ns;
    _bstr_t name;
    if (!work::splitNamespace(include, ns, name))
        return std::nullopt;
    return util::toWStringOrEmpty(name);
}

// Function-group includes are L<group><kind><two characters>: kind U with two
// digits is a function module, U with anything else stays as it is, and any
// other kind is an include of the group. A name too short to hold a kind and
// two characters is left as it is.
void classifyFunctionGroupInclude(std::wstring_view name, IncludeCaller& result)
{
    if (name.size() < 3)
        return;
    const wchar_t kind = name[name.size() - 3];
    if (kind != L'U')
        result.type = L"INCL";
    else if (isDecimalDigit(name[name.size() - 2]) && isDecimalDigit(name[name.size() - 1]))
        result.type = L"FUNC";
}

bool isInterfacePoolInclude(std::wstring_view include)
{
    return include.size() >= minInterfacePoolIncludeLength &&
           (include.ends_with(L"IU") || include.ends_with(L"IP") || include.ends_with(L"IT"));
}

} // namespace

std::optional<IncludeCaller> classifyInclude(const _bstr_t& includeName)
{
    const _bstr_t include = !includeName ? util::toBstr(std::string_view{}) : includeName;
    const std::wstring_view text = include.view();
    IncludeCaller result{L"PROG", std::wstring(text)};

    if (isMethodInclude(text)) {
        result.type = L"METH";
    } else if (work::parseClassPoolName(include).kind == work::ClassIncludeKind::ClassPool) {
        result.type = L"CLAS";
        result.caller = paddedNamePart(text);
    }

    bool functionGroupRuleApplied = false;
    if (text.size() >= minFunctionGroupIncludeLength) {
        const auto name = nameBehindNamespace(include);
        if (name && name->starts_with(L'L')) {
            functionGroupRuleApplied = true;
            classifyFunctionGroupInclude(*name, result);
        }
    }

    if (!functionGroupRuleApplied && text.size() == enhancementIncludeLength && text[classNameWidth] == L'E') {
        result.type = L"ENHO";
        result.caller = paddedNamePart(text);
    }

    if (isInterfacePoolInclude(text))
        return std::nullopt;
    return result;
}

} // namespace zl::abap::table
