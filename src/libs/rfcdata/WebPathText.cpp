/*
 * Cuts application and service names out of path-like text. splitBspPath builds on splitPath and
 * upper-cases its result, while both OData functions share one marker search and keep the letters
 * as found. A name that is missing comes back as nullopt, but an empty segment in the right place
 * is a result of its own, an empty string.
 */
#include "WebPathText.h"

#include "util/TextConversion.h"

#include <cwctype>
#include <string>
#include <vector>

namespace zl::abap::rfcdata {

namespace {

constexpr std::wstring_view kODataServiceMarker = L"/opu/odata/sap/";
constexpr std::wstring_view kODataV4GroupMarker = L"/opu/odata4/sap/";

// Folds only `text`, so the second argument must already be lower case, as both markers are.
bool equalsIgnoringAsciiCase(std::wstring_view text, std::wstring_view lowerAscii)
{
    if (text.size() != lowerAscii.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if ((c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c) != lowerAscii[i])
            return false;
    }
    return true;
}

// The segment after the last marker (ASCII letters in any case) that a "/"
// still follows, in the first line that has one: what a search for
// ".*<marker>(.*?)/" finds, ECMAScript and ignoring case, "." stopping at line
// ends. Written out because the standard library's regular expressions recurse
// once per character and overflow the stack on long paths.
std::optional<_bstr_t> segmentAfterMarker(const _bstr_t& path, std::wstring_view marker)
{
    const std::wstring_view text = path.view();
    // The "<=" gives empty text one pass as a single empty line; after the last line lineStart is
    // size + 1, which ends the loop.
    for (std::size_t lineStart = 0; lineStart <= text.size();) {
        std::size_t lineEnd = text.find_first_of(L"\r\n", lineStart);
        if (lineEnd == std::wstring_view::npos)
            lineEnd = text.size();
        const std::wstring_view line = text.substr(lineStart, lineEnd - lineStart);
        const std::size_t lastSlash = line.rfind(L'/');
        if (lastSlash != std::wstring_view::npos && lastSlash >= marker.size()) {
            // Starts at the rightmost position where the marker ends no later than the last slash,
            // so a slash always follows it. In "/opu/odata/sap/A/" the last slash is at 16 and the
            // marker has 15 characters: position 1 fails, 0 matches, and the result is "A".
            for (std::size_t at = lastSlash - marker.size() + 1; at-- > 0;) {
                if (!equalsIgnoringAsciiCase(line.substr(at, marker.size()), marker))
                    continue;
                const std::wstring_view rest = line.substr(at + marker.size());
                return util::toBstr(std::wstring(rest.substr(0, rest.find(L'/'))));
            }
        }
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

} // namespace

std::vector<std::wstring_view> splitPath(std::wstring_view text)
{
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = text.find(L'/', start)) != std::wstring_view::npos; start = slash + 1)
        parts.push_back(text.substr(start, slash - start));
    // Added even when empty, so the result is never empty: n slashes give n + 1 parts.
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
    // Each end holds at most one blank by now, so removing one is enough. Text of blanks only
    // becomes empty here, which is why back() is guarded below.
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
    // The last non-empty part needs index 2 or higher, which also keeps the step back below in
    // range. "/sap/zbsp_app/main.htm" has "main.htm" at index 3 and steps back to "zbsp_app" at 2.
    if (last == 0 || last - 1 < 2)
        return std::nullopt;
    std::size_t index = last - 1;
    if (parts[index].find(L'.') != std::wstring_view::npos)
        --index;
    return util::toBstr(upperCase(parts[index]));
}

std::optional<_bstr_t> findODataService(const _bstr_t& path) { return segmentAfterMarker(path, kODataServiceMarker); }

std::optional<_bstr_t> findODataV4Group(const _bstr_t& path) { return segmentAfterMarker(path, kODataV4GroupMarker); }

} // namespace zl::abap::rfcdata
