#pragma once
// The staging form of the fields of one STAD record as SAP delivers them.
#include <string>

namespace zl::abap {

// What a field's RFC type makes of its text.
enum class StadFieldKind { Date, Time, Text };

// Date fields become YYYY-MM-DD, time fields HH:MM:SS, both "" when the text
// has no such form; other fields keep their text.
std::string stadFieldText(StadFieldKind kind, const std::string& text);

// A record belongs in the staging copy only when its start date and time
// converted: an empty one can never match an SCMON day.
bool hasStagingStart(const std::string& startDate, const std::string& startTime);

} // namespace zl::abap
