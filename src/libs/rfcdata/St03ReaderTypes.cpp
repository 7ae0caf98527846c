/*
 * Names the reader's sources, builds its exception and appends records to a result set.
 */
#include "St03ReaderTypes.h"

namespace zl::abap::rfcdata {

std::wstring sourceTypeName(int source)
{
    // The parameter is a plain int, so numbers outside the enumeration, such as 7 or -1, can
    // arrive and end in the default.
    switch (source) {
    case static_cast<int>(St03ReaderSource::PHDSource): return L"PHDSource";
    case static_cast<int>(St03ReaderSource::RFCSourcePre700): return L"RFCSourcePre700";
    case static_cast<int>(St03ReaderSource::RFCSourcePost700): return L"RFCSourcePost700";
    case static_cast<int>(St03ReaderSource::CachedUsage): return L"CachedUsage";
    default: return L"UnknownSource";
    }
}

St03ReaderException::St03ReaderException(std::source_location location) : DynamicException(L"Bad source", location)
{
}

void St03Results::add(const _bstr_t& type, const _bstr_t& name, const _bstr_t& account, const _bstr_t& period,
                      std::int32_t count)
{
    // All five sequences must grow together, since a record is found by one shared index.
    types.push_back(type);
    names.push_back(name);
    accounts.push_back(account);
    periods.push_back(period);
    counts.push_back(count);
}

} // namespace zl::abap::rfcdata
