/*
 * Builds and takes apart the names under which ABAP source is stored, working on the text alone.
 * Splitting a function-group program first goes through the namespace split and then looks for the
 * fixed prefix in what remains. Class-pool names are recognised by total length and ending, while
 * two builders produce such names from a class name plus a suffix or a method number. The
 * functions share only constants, so they can be called in any order.
 */
#include "AbapNames.h"

#include "util/TextConversion.h"

#include <array>
#include <climits>
#include <cstdint>
#include <fmt/xchar.h>
#include <regex>
#include <stdexcept>

namespace zl::abap::work {

namespace {

constexpr std::wstring_view functionGroupPrefix = L"SAPL";

bool endsWithAny(std::wstring_view text, std::initializer_list<std::wstring_view> suffixes)
{
    for (const auto suffix : suffixes)
        if (text.ends_with(suffix))
            return true;
    return false;
}

// The pattern is anchored only at its end, so the caller must check the total length. Compiling it
// once, on first use, spares each later call that cost.
bool isMethodIncludeSuffix(std::wstring_view name)
{
    static const std::wregex pattern(methodIncludeRegex.data(), methodIncludeRegex.size(), std::regex::ECMAScript);
    return std::regex_search(name.begin(), name.end(), pattern);
}

} // namespace

bool splitNamespace(const _bstr_t& name, _bstr_t& ns, _bstr_t& rest)
{
    if (!name || name.length() < 2)
        return false;
    const std::wstring_view text = name.view();
    std::wstring_view remainder = text;
    if (text.front() == L'/') {
        const auto close = text.find(L'/', 1);
        if (close == std::wstring_view::npos)
            return false;
        ns = util::toBstr(std::wstring{text.substr(0, close + 1)});
        // For "/NS/" nothing is left, so `rest` becomes an empty string, not null.
        remainder = text.substr(close + 1);
    }
    rest = util::toBstr(std::wstring{remainder});
    return true;
}

bool functionGroupFromProgram(const _bstr_t& program, _bstr_t& ns, _bstr_t& group)
{
    // The split writes its rest here and not into `group`, which therefore keeps its old value
    // when the prefix test fails.
    _bstr_t remainder;
    if (!splitNamespace(program, ns, remainder))
        return false;
    const std::wstring_view text = remainder.view();
    // The size test refuses a bare "SAPL", which would give an empty group.
    if (text.size() <= functionGroupPrefix.size() || !text.starts_with(functionGroupPrefix))
        return false;
    group = util::toBstr(std::wstring{text.substr(functionGroupPrefix.size())});
    return true;
}

ClassPoolName parseClassPoolName(const _bstr_t& name)
{
    const std::wstring text = util::toWString(name);
    const std::size_t length = text.size();
    const std::size_t poolLength = classNameWidth + 2;
    if (length == poolLength && text.ends_with(L"CP"))
        return {true, ClassIncludeKind::ClassPool};
    if (length == poolLength && endsWithAny(text, {L"CI", L"CL", L"CO", L"CS", L"CT", L"CU"}))
        return {true, ClassIncludeKind::SectionInclude};
    // This must come before the method test, as both want 35 characters: an ending "CMDEF" also
    // matches the method pattern but counts as a local include.
    if (length == classNameWidth + 5 && endsWithAny(text, {L"DEF", L"IMP", L"MAC"}))
        return {true, ClassIncludeKind::LocalInclude};
    if (length == classNameWidth + 4 && text.ends_with(L"CCAU"))
        return {true, ClassIncludeKind::TestClassInclude};
    if (length == classNameWidth + 5 && isMethodIncludeSuffix(text))
        return {true, ClassIncludeKind::MethodInclude};
    return {false, ClassIncludeKind::None};
}

std::wstring classIncludeName(const std::wstring& className, ExtendedClassTypeValue suffix)
{
    // The empty and the overlong name return before the suffix is looked at, so an invalid suffix
    // throws only for names of 1 to 30 characters.
    if (className.empty())
        return {};
    if (className.size() > classNameWidth)
        return className;
    const wchar_t* suffixText = nullptr;
    switch (suffix) {
    case ExtendedClassTypeValue::Def: suffixText = L"DEF"; break;
    case ExtendedClassTypeValue::Imp: suffixText = L"IMP"; break;
    case ExtendedClassTypeValue::Mac: suffixText = L"MAC"; break;
    default:
        throw std::invalid_argument(fmt::format("Invalid ExtendedClassTypeValue: {}", static_cast<int>(suffix)));
    }
    return fmt::format(L"{:=<{}}CC{}", className, classNameWidth, suffixText);
}

} // namespace zl::abap::work

namespace zl::abap::abapinc {

namespace {

constexpr std::wstring_view base36Digits = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The largest number three base-36 digits can hold, 46655 or "ZZZ".
constexpr unsigned maxMethodIndex = 36 * 36 * 36 - 1;

bool isCrtSpace(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// _wtoi: leading blanks, an optional sign, decimal digits; 0 without digits,
// INT_MAX / INT_MIN when the value does not fit.
int readLeadingInt(std::wstring_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isCrtSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    std::int64_t value = 0;
    // The negative limit is one larger, 2147483648, and needs 64 bits. Stopping as soon as the
    // limit is passed also keeps `value` far from overflowing, however many digits follow.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace

_bstr_t makeMethnumName(const _bstr_t& className, const _bstr_t& methodIndex)
{
    // The cast turns a negative index into a huge one, -1 into 4294967295, so the single
    // comparison below refuses both ends of the range.
    const auto index = static_cast<unsigned>(readLeadingInt(methodIndex.view()));
    if (index > maxMethodIndex)
        throw work::WfException(std::wstring(L"convertMethodindxToBase36. Index out of range: ") +
                                std::wstring{methodIndex.view()});
    // Long class names that agree in their first 30 characters get the same include name for the
    // same index.
    std::wstring name{className.view().substr(0, work::classNameWidth)};
    name.resize(work::classNameWidth, L'=');
    name += L"CM";
    // Most significant digit first: 1296 gives 1, 0, 0 and so "CM100", while 35 gives 0, 0, 35 and
    // so "CM00Z".
    name += base36Digits[index / (36 * 36)];
    name += base36Digits[(index / 36) % 36];
    name += base36Digits[index % 36];
    return util::toBstr(name);
}

} // namespace zl::abap::abapinc
