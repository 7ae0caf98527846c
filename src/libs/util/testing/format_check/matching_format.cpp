// Compiled by the test FormatChecks: a format that fits its arguments builds.
#include "util/ILogger.h"

void logRows(const zl::abap::util::ILogger& logger)
{
    logger.info("rows={} table={}", 42, "TADIR");
    logger.info(L"rows={} table={}", 42, L"TADIR");
}
