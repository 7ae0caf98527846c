#include "ResolverTableColumn.h"
#include "WebAppResolvers.h"
#include "WebPathText.h"

#include "util/TextConversion.h"

namespace zl::abap::rfcdata {

ServiceProxyResolver::ServiceProxyResolver(rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger)
    : SapRepositoryResolver(connection, std::move(logger))
{
}

void ServiceProxyResolver::loadOperations()
{
    if (loaded_)
        return;
    readTableColumn(connection_, logger_, L"SPROXREG", L"IFR_OPERATION", [&](const _bstr_t& operation) {
        std::wstring upper = upperCase(operation.view());
        if (!upper.empty())
            operations_.insert(std::move(upper));
    });
    loaded_ = true;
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
