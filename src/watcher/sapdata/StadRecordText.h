#pragma once
// The staging form of the fields of one STAD record as SAP delivers them.
#include <sapnwrfc/sapnwrfc.h>

#include <string>

namespace zl::abap {

// DATE fields become YYYY-MM-DD, TIME fields HH:MM:SS, both "" when the text
// has no such form; other fields keep their text.
std::string stadFieldText(RFCTYPE type, const std::string& text);

// A record belongs in the staging copy only when its start date and time
// converted: an empty one can never match an SCMON day.
bool hasStagingStart(const std::string& startDate, const std::string& startTime);

} // namespace zl::abap
