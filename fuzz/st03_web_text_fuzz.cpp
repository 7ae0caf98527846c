// Reads arbitrary text as the workload statistics deliver it: as an entry id
// (split into object name and task type) and as a web request's entry id and
// path (the path texts of the web application resolution). Bytes are taken as
// Latin-1 characters, control characters (NUL included) turned into "#" as
// the reader turns them.
#include "rfcdata/St03ReaderEntryId.h"
#include "rfcdata/WebPathText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>

using namespace zl::abap;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkEntryId(const _bstr_t& id)
{
    const rfcdata::ParsedEntryId parsed = rfcdata::parseEntryId(id);
    check(!!parsed.name);
    if (id.length() <= rfcdata::kEntryTypeIndex) {
        check(parsed.letter == 0 && parsed.name == id);
        return;
    }
    // Names come from the 72 characters before the letter, plus one separator for jobs.
    check(parsed.name.length() <= rfcdata::kEntryTypeIndex + 1);
    if (parsed.letter == L'B' && id.view()[rfcdata::kEntryTypeIndex] == L'R')
        check(parsed.name.view().find(L'|') != std::wstring_view::npos);
    if (parsed.letter == 0)
        check(parsed.name.length() == 0);
    check(rfcdata::isKnownEntryType(parsed.letter) || rfcdata::entryObjectType(parsed.letter) == L"OTHR");
}

void checkCollapse(const _bstr_t& text)
{
    const _bstr_t collapsed = rfcdata::collapseWhitespace(text);
    const std::wstring_view view = collapsed.view();
    check(view.find(L"  ") == std::wstring_view::npos);
    check(view.empty() || (!std::iswspace(static_cast<wint_t>(view.front())) &&
                           !std::iswspace(static_cast<wint_t>(view.back()))));
    check(rfcdata::collapseWhitespace(collapsed) == collapsed);
}

void checkPath(const _bstr_t& path)
{
    if (const auto name = rfcdata::splitBspPath(path))
        check(name->view().find(L'/') == std::wstring_view::npos);
    if (const auto service = rfcdata::findODataService(path))
        check(service->view().find(L'/') == std::wstring_view::npos);
    if (const auto group = rfcdata::findODataV4Group(path))
        check(group->view().find(L'/') == std::wstring_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring text(size, L'\0');
    for (std::size_t i = 0; i < size; ++i) {
        const wchar_t c = data[i];
        text[i] = c < 32 && c != L'\t' && c != L'\n' && c != L'\r' ? L'#' : c;
    }
    const _bstr_t cleaned(text.c_str());
    checkEntryId(cleaned);
    checkCollapse(cleaned);
    checkPath(cleaned);
    return 0;
}
