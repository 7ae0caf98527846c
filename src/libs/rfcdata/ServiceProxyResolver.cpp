/*
 * Recognises a service proxy operation by the ending of a request path, with both sides in upper
 * case. loadOperations has to run first, since findByPath searches only the loaded set.
 */
#include "WebAppResolvers.h"
#include "WebPathText.h"

#include "util/TextConversion.h"

namespace zl::abap::rfcdata {

void ServiceProxyResolver::loadOperations()
{
    loadColumnOnce(loaded_, L"SPROXREG", L"IFR_OPERATION", [&](const _bstr_t& operation) {
        std::wstring upper = upperCase(operation.view());
        // An empty operation would match every path in ends_with.
        if (!upper.empty())
            operations_.insert(std::move(upper));
    });
}

std::optional<_bstr_t> ServiceProxyResolver::findByPath(const _bstr_t& path) const
{
    const std::wstring upperPath = upperCase(path.view());
    for (const std::wstring& operation : operations_)
        if (upperPath.ends_with(operation))
            return util::toBstr(operation);
    return std::nullopt;
}

} // namespace zl::abap::rfcdata
