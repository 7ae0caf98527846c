#pragma once
// The statements of a program's ABAP source as the image stores it
// (ZSIM_SOURCE): the keyword and its first operand, upper case, in source
// order, with the statements of each stored include between its INCLUDE
// statement and an END_INCLUDE. What /CORVA/RFC_SCAN_SOURCE reports, and
// what the simulated users find to call in a program.
#include "sapsim/SystemImage.h"

#include <string>
#include <vector>

namespace zl::platform::sapsim {

struct SourceStatement {
    std::wstring name;      // the keyword, or END_INCLUDE after an expanded include
    std::wstring parameter; // the first operand, empty when there is none
};

// Upper case as ABAP reads keywords and names.
std::wstring toUpperText(std::wstring text);

// No statements for a program without stored source. "INCLUDE TYPE" and
// "INCLUDE STRUCTURE", includes without stored source and includes already
// being expanded (a cycle) are reported but not expanded; nesting ends at 16 levels.
std::vector<SourceStatement> scanStoredSource(const SystemImage& image, const std::wstring& program);

} // namespace zl::platform::sapsim
