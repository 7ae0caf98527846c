#pragma once
// IN-list reads: the values of one field are sent as EQ selections in chunks
// whose counted selection text stays below what the SAP side accepts in one call.
#include "win/Bstr.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace zl::abap::rfccpp {
class SelectList;
}

namespace zl::abap::table {

// A chunk is full when its counted size would reach this.
inline constexpr std::size_t kInListChunkBound = 7800;

// The counted size of `selects` (none when null): field name, low and high
// value of each, plus 36.
std::size_t countedSelectionSize(const rfccpp::SelectList* selects);

// Splits `values` into chunks for `field`, starting each chunk at `baseSize`
// and counting field name + value + 16 per value. A repeated value is kept
// once; a chunk is closed before the value that would bring it to the bound;
// a value that alone reaches the bound forms a chunk of its own, so no chunk
// is ever empty. `afterEachValue` runs after every value, repeated ones too.
std::vector<std::vector<_bstr_t>> splitInListChunks(std::size_t baseSize, const _bstr_t& field,
                                                    const std::vector<_bstr_t>& values,
                                                    const std::function<void()>& afterEachValue);

} // namespace zl::abap::table
