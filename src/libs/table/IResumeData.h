#pragma once
// Where an interrupted SAP table read continues: written by getResumeData,
// read by OpenForReadResume.
#include "win/Bstr.h"

#include <vector>

namespace zl::abap::table {

struct IResumeData {
    int keyLevel = 0;
    // Four lists of equal length, one after the other: previous-row key names,
    // previous-row key values, last-row key names, last-row key values.
    std::vector<_bstr_t> texts;
};

} // namespace zl::abap::table
