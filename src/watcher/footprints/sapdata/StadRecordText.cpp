/*
 * Picks the rfccpp formatter by field kind; hasStagingStart relies on a failed date or time
 * conversion having come back as an empty string.
 */
#include "StadRecordText.h"

#include "rfccpp/RfcFieldValue.h"

namespace zl::abap {

std::string stadFieldText(StadFieldKind kind, const std::string& text)
{
    switch (kind) {
    case StadFieldKind::Date: return rfccpp::formatDatsValue(text);
    case StadFieldKind::Time: return rfccpp::formatTimsValue(text);
    case StadFieldKind::Text: break;
    }
    return text;
}

bool hasStagingStart(const std::string& startDate, const std::string& startTime)
{
    return !startDate.empty() && !startTime.empty();
}

} // namespace zl::abap
