#pragma once
// The entry id of a workload-statistics record: an object name area of 72
// characters followed by a task-type letter at index 72.
#include "win/Bstr.h"

namespace zl::abap::rfcdata {

// Index of the task-type letter.
constexpr std::size_t kEntryTypeIndex = 72;

struct ParsedEntryId {
    _bstr_t name;
    wchar_t letter = 0; // 0: no known task type
};

// Splits a cleaned entry id into object name and letter. Ids of up to 72
// characters are names without a letter; a program run as a background job
// ("R" with a job name from index 40) becomes "B" with "program|job"; a
// class pool becomes "C" with the class name; a name starting with "{" is no
// name. Only the fixed fields are read, whatever the id's length.
ParsedEntryId parseEntryId(const _bstr_t& entryId);

// T, R, F, W, Y, S, C, B, O and G.
bool isKnownEntryType(wchar_t letter);
// "TCOD", "PROG", "WAPA", "WDYN", "SPRX", "CLAS", "BKGJ", "IWSV", "G4BA"; "OTHR" for any other letter.
_bstr_t entryObjectType(wchar_t letter);

} // namespace zl::abap::rfcdata
