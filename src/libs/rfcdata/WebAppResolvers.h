#pragma once
// The resolvers that name the application behind a web request of the
// workload statistics, each with a cache of SAP repository data that is read
// on first use and kept for the resolver's life (one refresh). A cache counts
// as loaded once its read ended, even when it brought nothing, so a system
// without the data is asked once, not once per web row.
#include "win/Bstr.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::table {
class DSR3Table;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfcdata {

// The connection (borrowed) and the logger of a resolver, and the read of
// one column of an SAP table into its cache.
class SapRepositoryResolver {
public:
    SapRepositoryResolver(rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger);

protected:
    // Unless `loaded`, hands the field's text of every row of the table to
    // `take` and sets `loaded`; `prepare` may set columns and selections
    // first. Table-layer failures propagate and leave `loaded` false.
    void loadColumnOnce(bool& loaded, const wchar_t* table, const wchar_t* field,
                        const std::function<void(const _bstr_t&)>& take,
                        const std::function<void(table::DSR3Table&)>& prepare = {});

    rfccpp::RfcConn* connection_;
    std::shared_ptr<util::ILogger> logger_;
};

// BSP applications (O2APPL) and the Fiori applications that map to them.
class BspApplicationResolver : private SapRepositoryResolver {
public:
    using SapRepositoryResolver::SapRepositoryResolver;

    void loadBspApplications();
    // From /CORVA/RFC_GET_FIORI_DESCS; a system without the module leaves the map empty.
    void loadFioriApplications();
    std::optional<_bstr_t> findByEntryId(const _bstr_t& entryId) const;
    std::optional<_bstr_t> findByPath(const _bstr_t& path) const;

    const std::unordered_set<_bstr_t>& bspApplications() const { return bspApplications_; }
    const std::unordered_map<_bstr_t, _bstr_t>& fioriApplications() const { return fioriApplications_; }

private:
    std::unordered_set<_bstr_t> bspApplications_;
    std::unordered_map<_bstr_t, _bstr_t> fioriApplications_;
    bool bspLoaded_ = false;
    bool fioriLoaded_ = false;
};

// WebDynpro components (WDY_COMPONENT), with the result per entry id.
class WebDynproResolver : private SapRepositoryResolver {
public:
    using SapRepositoryResolver::SapRepositoryResolver;

    void loadComponents();
    // The component of a WebDynpro entry id ("{" and at least 73 characters),
    // empty when there is none.
    _bstr_t resolve(const _bstr_t& entryId, const _bstr_t& path);

    const std::unordered_set<_bstr_t>& components() const { return components_; }

private:
    std::unordered_set<_bstr_t> components_;
    std::unordered_map<_bstr_t, _bstr_t> entryCache_;
    bool loaded_ = false;
};

// Service-proxy operations (SPROXREG), upper case.
class ServiceProxyResolver : private SapRepositoryResolver {
public:
    using SapRepositoryResolver::SapRepositoryResolver;

    void loadOperations();
    // The first operation, in the set's order, that the path ends with (any letter case).
    std::optional<_bstr_t> findByPath(const _bstr_t& path) const;

    const std::unordered_set<std::wstring>& operations() const { return operations_; }

private:
    std::unordered_set<std::wstring> operations_;
    bool loaded_ = false;
};

// OData V4 service groups (TADIR objects G4BA).
class ODataV4GroupResolver : private SapRepositoryResolver {
public:
    using SapRepositoryResolver::SapRepositoryResolver;

    void loadGroups();
    // The group a path names, upper-cased, when TADIR knows it.
    std::optional<_bstr_t> resolve(const _bstr_t& path);

    const std::vector<std::string>& groups() const { return groups_; }

private:
    std::vector<std::string> groups_; // UTF-8
    bool loaded_ = false;
};

} // namespace zl::abap::rfcdata
