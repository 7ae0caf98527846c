#pragma once
// The chain that names the application behind one web request of the
// workload statistics: BSP or Fiori application ("W"), service-proxy
// operation ("S"), WebDynpro component ("Y"), OData V2 service ("O"), OData
// V4 service group ("G"); the first that finds a name wins.
#include "WebAppResolvers.h"

namespace zl::abap::rfcdata {

struct WebResolvers {
    BspApplicationResolver& bsp;
    WebDynproResolver& webDynpro;
    ServiceProxyResolver& serviceProxy;
    ODataV4GroupResolver& odataV4;
};

struct WebApplication {
    _bstr_t name;       // empty when no resolver knows the request
    wchar_t letter = 0; // task-type letter of the resolver that named it
};

WebApplication resolveWebApplication(const _bstr_t& entryId, const _bstr_t& path, const WebResolvers& resolvers);

} // namespace zl::abap::rfcdata
