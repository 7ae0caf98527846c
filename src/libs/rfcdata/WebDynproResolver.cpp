/*
 * Names the WebDynpro component of a request by testing the end of its path against the component
 * names read from the repository. The outcome is remembered per entry id, so a later call with the
 * same id gets the first answer, whatever its path.
 */
#include "St03ReaderEntryId.h"
#include "WebAppResolvers.h"
#include "WebPathText.h"

#include "util/TextConversion.h"

namespace zl::abap::rfcdata {

void WebDynproResolver::loadComponents()
{
    loadColumnOnce(loaded_, L"WDY_COMPONENT", L"COMPONENT_NAME", [&](const _bstr_t& name) {
        if (name.length() > 0)
            components_.insert(name);
    });
}

_bstr_t WebDynproResolver::resolve(const _bstr_t& entryId, const _bstr_t& path)
{
    loadComponents();
    const _bstr_t none = util::toBstr(std::wstring());
    const std::wstring_view id = entryId.view();
    // The length test comes first, so front() is never reached with an empty id.
    if (id.size() <= kEntryTypeIndex || id.front() != L'{')
        return none;
    if (const auto cached = entryCache_.find(entryId); cached != entryCache_.end())
        return cached->second;
    // Returning before the cache is written lets a later call with the same id and a longer path
    // still find its component.
    if (path.length() < 2)
        return none;

    // The parts are views into this string, so it must outlive the loop.
    const std::wstring upperPath = upperCase(path.view());
    const auto parts = splitPath(upperPath);
    _bstr_t component = none;
    // Stops at index 1, so parts[i - 1] always exists. "/sap/abc/wd_comp/" skips its empty last
    // part, then tries "WD_COMP" and "/ABC/WD_COMP".
    for (std::size_t i = parts.size(); i-- > 1;) {
        if (parts[i].empty())
            continue;
        const _bstr_t plain = util::toBstr(std::wstring(parts[i]));
        const _bstr_t namespaced = util::toBstr(L"/" + std::wstring(parts[i - 1]) + L"/" + std::wstring(parts[i]));
        if (components_.contains(plain))
            component = plain;
        else if (components_.contains(namespaced))
            component = namespaced;
        // Only the last non-empty part is tried; an unknown one does not lead to the parts before
        // it.
        break;
    }
    entryCache_[entryId] = component;
    return component;
}

} // namespace zl::abap::rfcdata
