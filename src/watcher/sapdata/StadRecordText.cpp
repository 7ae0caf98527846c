/*
 * Converts STAD fields by their RFC type, so that an empty start date or time marks an unusable
 * record.
 */
#include "StadRecordText.h"

#include "rfccpp/RfcFieldValue.h"

namespace zl::abap {

std::string stadFieldText(RFCTYPE type, const std::string& text)
{
    // The type decides, not the content: DATE 20240131 becomes 2024-01-31, while a CHAR field
    // 20240131 stays unchanged.
    switch (type) {
    case RFCTYPE_DATE: return rfccpp::formatDatsValue(text);
    case RFCTYPE_TIME: return rfccpp::formatTimsValue(text);
    default: return text;
    }
}

bool hasStagingStart(const std::string& startDate, const std::string& startTime)
{
    return !startDate.empty() && !startTime.empty();
}

} // namespace zl::abap
