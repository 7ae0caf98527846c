#pragma once
// What the workload statistics reader hands back and how it is asked: the
// source kinds, the one exception of the reader, and one result set.
#include "util/AgentExceptions.h"

#include "win/Bstr.h"

#include <cstdint>
#include <source_location>
#include <string>
#include <vector>

namespace zl::abap::rfcdata {

enum class St03ReaderSource : int { PHDSource = 0, RFCSourcePre700 = 1, RFCSourcePost700 = 2, CachedUsage = 3 };

// The source's name, "UnknownSource" for any other value.
std::wstring sourceTypeName(int source);

// A source the reader cannot read from; its message is always "Bad source".
class St03ReaderException : public util::DynamicException {
public:
    explicit St03ReaderException(std::source_location location = std::source_location::current());
};

// Records as five parallel sequences (one index, one record), plus per-kind
// counters that only feed the debug summary.
struct St03Results {
    std::vector<_bstr_t> types;
    std::vector<_bstr_t> names;
    std::vector<_bstr_t> accounts;
    std::vector<_bstr_t> periods;
    std::vector<std::int32_t> counts;

    std::int32_t tcodCount = 0;
    std::int32_t progCount = 0;
    std::int32_t rfcCount = 0;
    std::int32_t wapaCount = 0;
    std::int32_t wdynCount = 0;
    std::int32_t clasCount = 0;
    std::int32_t iwsvCount = 0;
    std::int32_t bkgjCount = 0;
    std::int32_t othersCount = 0;

    void add(const _bstr_t& type, const _bstr_t& name, const _bstr_t& account, const _bstr_t& period,
             std::int32_t count);
    std::size_t size() const { return types.size(); }
};

} // namespace zl::abap::rfcdata
