#pragma once
// Where a batched SAP table read continues: the key values of the last two
// rows of the previous batch and the number of leading key fields that stay
// fixed. A table may save them and resume a read from them later.
#include "win/Bstr.h"

#include <vector>

namespace zl::abap::rfccpp {

class SelectList;

// Stands for "past the last value" of a key field whose range is exhausted.
inline constexpr const wchar_t* kKeyRangeDone = L"DONE_DONE_UniqueValue";

struct R3ResumeKeys {
    // Key fields without the client field, in key order.
    std::vector<_bstr_t> previousNames;
    std::vector<_bstr_t> previousValues;
    std::vector<_bstr_t> lastNames;
    std::vector<_bstr_t> lastValues;
    // Leading key fields the next batch fixes with EQ.
    unsigned keyLevel = 0;

    void clear();
};

// Replaces `resume` by the criteria (kind "R") of the next batch: EQ on the
// leading key fields on which the last two rows agree (and those below the
// key level), then GE the last row's value of the first field on which they
// differ, or GT when that field's range is exhausted. Raises the key level
// over the fields it fixes. Throws R3LibException when the lists differ in length.
void makeResumeSelections(R3ResumeKeys& keys, SelectList& resume);

// After a short batch: the key range of the deepest fixed field is exhausted.
// False when no key level is left (the read is complete).
bool leaveKeyLevel(R3ResumeKeys& keys);

} // namespace zl::abap::rfccpp
