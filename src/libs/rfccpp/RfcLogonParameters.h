#pragma once
// The name/value list that RfcOpenConnection takes, built from a logon record.
#include "rfccpp/RfcConnParams.h"

#include <sapnwrfc/sapnwrfc.h>

#include <string>
#include <utility>
#include <vector>

namespace zl::abap::rfccpp {

class RfcLogonParameters {
public:
    // ashost, sysnr, client, user, lang, passwd, then SAPROUTER; empty values left out.
    static RfcLogonParameters of(const RfcConnParams& params);

    // Leaves out an empty (or null) value: the SDK would take it as given.
    // Throws std::invalid_argument "name already set" for a name in the list
    // (names compare ignoring case, as the SDK reads them).
    void add(const wchar_t* name, const _bstr_t& value);

    const RFC_CONNECTION_PARAMETER* data() const { return entries_.data(); }
    unsigned size() const { return static_cast<unsigned>(entries_.size()); }
    const std::vector<std::pair<std::wstring, std::wstring>>& values() const { return values_; }

private:
    std::vector<std::pair<std::wstring, std::wstring>> values_;
    // Points into values_; rebuilt after every change.
    std::vector<RFC_CONNECTION_PARAMETER> entries_;
};

} // namespace zl::abap::rfccpp
