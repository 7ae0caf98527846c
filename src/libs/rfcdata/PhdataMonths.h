#pragma once
// Month arithmetic of the performance history on date texts: a month is
// counted as year * 12 + (month - 1) and written back as its first day.
#include "win/Bstr.h"

#include <cstdint>
#include <optional>

namespace zl::abap::rfcdata {

// The month of a text starting with YYYYMM; none when its first six characters
// are not all digits.
std::optional<std::int64_t> monthIndex(const _bstr_t& date);
// "%04d%02d01" of index / 12 and index % 12 + 1 (both truncating toward zero).
_bstr_t monthDate(std::int64_t index);

} // namespace zl::abap::rfcdata
