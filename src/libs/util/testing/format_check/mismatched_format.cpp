// Compiled by the test FormatChecks: it must not build, since the format names
// two arguments and the call passes one.
#include "util/ILogger.h"

void logRows(const zl::abap::util::ILogger& logger)
{
#ifdef ZL_WIDE_FORMAT
    logger.info(L"rows={} table={}", 42);
#else
    logger.info("rows={} table={}", 42);
#endif
}
