#pragma once
// Reading a table once per chunk of IN-list values: the chunks keep the counted
// size of their selections below the bound a read's WHERE text may reach. Both
// kinds of table read through a row processor this way.
#include "win/Bstr.h"

#include <functional>
#include <vector>

namespace zl::abap::rfccpp {
class Select;
class SelectList;
} // namespace zl::abap::rfccpp

namespace zl::abap::util {
class ILogger;
} // namespace zl::abap::util

namespace zl::abap::table {

class DSTable;
class IRowProc;

// The counted size at which a chunk is complete.
inline constexpr int kChunkSizeBound = 7800;

// Splits `values` (repeats dropped) into chunks of values of `field` and calls
// `readChunk` for each. Before a full chunk is read the processor's takeNext
// decides whether it is read; endChunk follows every full chunk. The last chunk
// is always read; without a field name or values that is one read with no value
// (the base selections only). A chunk without a value is never read otherwise:
// a value too long for any chunk is read alone. `*groups` (when given) starts at
// 0 and counts the chunks read; the logger's abort check runs after every value.
void readInValueChunks(IRowProc& proc, util::ILogger& logger, const rfccpp::SelectList* selects,
                       const _bstr_t* field, const std::vector<_bstr_t>* values, int* groups,
                       const std::function<void(const std::vector<_bstr_t>& chunk)>& readChunk);

// The base selections of a chunked read, copied: every chunk rebuilds the
// table's own selection list, which may be the very list passed in.
class ChunkSelections {
public:
    explicit ChunkSelections(const rfccpp::SelectList* selects);
    ~ChunkSelections();

    // Replaces the table's selections by the base ones plus one EQ selection of
    // `field` per chunk value.
    void applyTo(DSTable& table, const _bstr_t* field, const std::vector<_bstr_t>& chunk) const;

private:
    std::vector<rfccpp::Select> base_;
};

// Whether a chunked read honours the processor's stop queries (the SAP table's
// does: limit 1 and one row per chunk while a stop is requested and not overridden).
enum class StopQueries { Ignored, Honoured };

// A table's readTableWithProc: reads `table` once per chunk of `values` of
// `field` (readInValueChunks) through a record set of its own, feeding every
// row to `proc` with the logger's abort check after each; after every chunk,
// on every way out, the table's selections are cleared and `release` runs.
void readTableInValueChunks(DSTable& table, IRowProc& proc, util::ILogger& logger, const rfccpp::SelectList* selects,
                            const _bstr_t* field, const std::vector<_bstr_t>* values, int* groups,
                            StopQueries stopQueries);

} // namespace zl::abap::table
