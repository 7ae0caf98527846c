/*
 * Cuts a statistics entry id into an object name and a type letter, and maps letters to object
 * types. The letter at its fixed index decides how much of the name area is read; jobs and class
 * pools then get a letter of their own in place of the one in the id.
 */
#include "St03ReaderEntryId.h"

#include "abapinc/AbapNames.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <string_view>

namespace zl::abap::rfcdata {

namespace {

constexpr std::size_t kTransactionLength = 20;
constexpr std::size_t kProgramLength = 40;
constexpr std::size_t kJobNameAt = 40;

constexpr std::array<wchar_t, 10> kKnownLetters{L'T', L'R', L'F', L'W', L'Y', L'S', L'C', L'B', L'O', L'G'};

std::wstring_view withoutTrailingBlanks(std::wstring_view text)
{
    const auto end = text.find_last_not_of(L' ');
    return end == std::wstring_view::npos ? std::wstring_view{} : text.substr(0, end + 1);
}

std::wstring_view trimmedWhiteSpace(std::wstring_view text)
{
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::wstring_view field(std::wstring_view text, std::size_t at, std::size_t length)
{
    // substr throws when the start lies beyond the text, so that case yields an empty view.
    return at < text.size() ? text.substr(at, length) : std::wstring_view{};
}

} // namespace

ParsedEntryId parseEntryId(const _bstr_t& entryId)
{
    const std::wstring_view id = entryId.view();
    // Past this check the id has at least 73 characters, which keeps the reads at index 72 and
    // index 40 in range.
    if (id.size() <= kEntryTypeIndex)
        return {util::toBstr(std::wstring(id)), 0};

    wchar_t letter = id[kEntryTypeIndex];
    std::wstring_view name;
    if (letter == L'T') {
        name = withoutTrailingBlanks(field(id, 0, kTransactionLength));
    } else if (letter == L'R' && id[kJobNameAt] != L' ') {
        // "  ZREPORT" with job "NIGHTLY RUN  " gives "ZREPORT|NIGHTLY RUN". Returning here skips
        // the "{" and class pool checks below.
        std::wstring job{trimmedWhiteSpace(field(id, 0, kProgramLength))};
        job += L'|';
        job += trimmedWhiteSpace(field(id, kJobNameAt, kEntryTypeIndex - kJobNameAt));
        return {util::toBstr(job), L'B'};
    } else if (letter == L'R') {
        name = withoutTrailingBlanks(field(id, 0, kProgramLength));
    } else {
        name = withoutTrailingBlanks(field(id, 0, kEntryTypeIndex));
    }

    if (name.starts_with(L'{'))
        return {util::toBstr(std::wstring()), 0};
    const _bstr_t nameText = util::toBstr(std::wstring(name));
    if (work::parseClassPoolName(nameText).kind == work::ClassIncludeKind::ClassPool) {
        // "CL_FOO", 24 "=" and "CP" become "CL_FOO": first the two-character suffix goes, then the
        // padding. If only "=" is left, npos + 1 wraps to 0 and the name is empty.
        std::wstring_view className = name.substr(0, name.size() - 2);
        className = className.substr(0, className.find_last_not_of(L'=') + 1);
        return {util::toBstr(std::wstring(className)), L'C'};
    }
    return {nameText, letter};
}

bool isKnownEntryType(wchar_t letter)
{
    return std::ranges::find(kKnownLetters, letter) != kKnownLetters.end();
}

_bstr_t entryObjectType(wchar_t letter)
{
    switch (letter) {
    case L'T': return L"TCOD";
    case L'R': return L"PROG";
    case L'W': return L"WAPA";
    case L'Y': return L"WDYN";
    case L'S': return L"SPRX";
    case L'C': return L"CLAS";
    case L'B': return L"BKGJ";
    case L'O': return L"IWSV";
    case L'G': return L"G4BA";
    default: return L"OTHR";
    }
}

} // namespace zl::abap::rfcdata
