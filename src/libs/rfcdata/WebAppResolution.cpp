/*
 * Asks the resolvers in a fixed order and returns at the first non-empty name, with the letter of
 * the step that found it. Service-proxy operations are loaded only after both BSP lookups fail, so
 * a request named there costs no such read.
 */
#include "WebAppResolution.h"

#include "WebPathText.h"

#include "util/TextConversion.h"

namespace zl::abap::rfcdata {

namespace {

// A name that was found but is empty counts as no match: "/sap/opu/odata/sap//" yields an empty
// service, and the chain goes on to the V4 groups.
bool named(const std::optional<_bstr_t>& name) { return name && name->length() > 0; }

} // namespace

WebApplication resolveWebApplication(const _bstr_t& entryId, const _bstr_t& path, const WebResolvers& resolvers)
{
    resolvers.bsp.loadBspApplications();
    resolvers.bsp.loadFioriApplications();
    if (auto name = resolvers.bsp.findByEntryId(entryId); named(name))
        return {*name, L'W'};
    if (auto name = resolvers.bsp.findByPath(path); named(name))
        return {*name, L'W'};

    resolvers.serviceProxy.loadOperations();
    if (auto name = resolvers.serviceProxy.findByPath(path); named(name))
        return {*name, L'S'};

    // This resolver reports no match as an empty string, not as nullopt.
    if (_bstr_t name = resolvers.webDynpro.resolve(entryId, path); name.length() > 0)
        return {name, L'Y'};

    if (auto name = findODataService(path); named(name))
        return {*name, L'O'};

    if (auto name = resolvers.odataV4.resolve(path); named(name))
        return {*name, L'G'};

    return {util::toBstr(std::wstring()), 0};
}

} // namespace zl::abap::rfcdata
