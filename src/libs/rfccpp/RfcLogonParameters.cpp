#include "rfccpp/RfcLogonParameters.h"

#include "util/TextConversion.h"

#include <algorithm>
#include <stdexcept>

namespace zl::abap::rfccpp {

RfcLogonParameters RfcLogonParameters::of(const RfcConnParams& params)
{
    RfcLogonParameters list;
    list.add(L"ashost", params.ashost);
    list.add(L"sysnr", params.sysnr);
    list.add(L"client", params.client);
    list.add(L"user", params.user);
    list.add(L"lang", params.lang);
    list.add(L"passwd", params.passwd);
    list.add(L"SAPROUTER", params.router);
    return list;
}

void RfcLogonParameters::add(const wchar_t* name, const _bstr_t& value)
{
    if (value.length() == 0)
        return;
    const std::wstring upperName = util::toUpperWide(name);
    if (std::ranges::any_of(values_, [&](const auto& v) { return util::toUpperWide(v.first) == upperName; }))
        throw std::invalid_argument("name already set");
    values_.emplace_back(name, std::wstring(value.view()));
    entries_.clear();
    for (const auto& [n, v] : values_)
        entries_.push_back({n.c_str(), v.c_str()});
}

} // namespace zl::abap::rfccpp
