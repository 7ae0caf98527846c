#include "WebPathText.h"

#include "util/TextConversion.h"

#include <cwctype>
#include <regex>
#include <string>
#include <vector>

namespace zl::abap::rfcdata {

namespace {

const auto kRegexFlags = std::regex::ECMAScript | std::regex::icase;
const std::regex odataServicePathRegex{".*/opu/odata/sap/(.*?)/", kRegexFlags};
const std::regex odataV4GroupPathRegex{".*/opu/odata4/sap/(.*?)/", kRegexFlags};

// The first group of a search; a regular-expression failure counts as no match.
std::optional<_bstr_t> firstGroup(const _bstr_t& path, const std::regex& pattern)
{
    if (path.length() == 0)
        return std::nullopt;
    const std::string text = util::toUtf8(path);
    try {
        std::smatch match;
        if (!std::regex_search(text, match, pattern))
            return std::nullopt;
        return util::toBstr(match[1].matched ? match[1].str() : std::string());
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<std::wstring_view> splitPath(std::wstring_view text)
{
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = text.find(L'/', start)) != std::wstring_view::npos; start = slash + 1)
        parts.push_back(text.substr(start, slash - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::wstring upperCase(std::wstring_view text) { return util::toUpperWide(text); }

_bstr_t collapseWhitespace(const _bstr_t& text)
{
    if (text.length() == 0)
        return text;
    std::wstring collapsed;
    bool inSpace = false;
    for (const wchar_t c : text.view()) {
        if (std::iswspace(static_cast<wint_t>(c))) {
            if (!inSpace)
                collapsed += L' ';
            inSpace = true;
        } else {
            collapsed += c;
            inSpace = false;
        }
    }
    if (collapsed.starts_with(L' '))
        collapsed.erase(0, 1);
    if (!collapsed.empty() && collapsed.back() == L' ')
        collapsed.pop_back();
    return util::toBstr(collapsed);
}

std::optional<_bstr_t> splitBspPath(const _bstr_t& text)
{
    const auto parts = splitPath(text.view());
    std::size_t last = parts.size();
    while (last > 0 && parts[last - 1].empty())
        --last;
    if (last == 0 || last - 1 < 2)
        return std::nullopt;
    std::size_t index = last - 1;
    if (parts[index].find(L'.') != std::wstring_view::npos)
        --index;
    return util::toBstr(upperCase(parts[index]));
}

std::optional<_bstr_t> findODataService(const _bstr_t& path) { return firstGroup(path, odataServicePathRegex); }

std::optional<_bstr_t> findODataV4Group(const _bstr_t& path) { return firstGroup(path, odataV4GroupPathRegex); }

} // namespace zl::abap::rfcdata
