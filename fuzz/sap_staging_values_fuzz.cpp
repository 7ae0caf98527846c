// Reads arbitrary bytes as the SAP texts the footprints sources convert: the
// first byte picks DATE, TIME or a character field of an STAD record, the rest
// is its text; the same text is read as SCMON's deactivation date. A staged
// date or time has its ISO form, and a deactivation day reads back from it.
#include "util/UtcTime.h"
#include "watcher/sapdata/ScmonDataSource.h"
#include "watcher/sapdata/StadRecordText.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const RFCTYPE types[] = {RFCTYPE_DATE, RFCTYPE_TIME, RFCTYPE_CHAR};
    const RFCTYPE type = types[data[0] % 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string staged = zl::abap::stadFieldText(type, text);
    if (type == RFCTYPE_CHAR && staged != text)
        std::abort();
    if (type == RFCTYPE_DATE && !staged.empty() && (staged.size() != 10 || staged[4] != '-' || staged[7] != '-'))
        std::abort();
    if (type == RFCTYPE_TIME && !staged.empty() && (staged.size() != 8 || staged[2] != ':' || staged[5] != ':'))
        std::abort();
    if (zl::abap::hasStagingStart(staged, staged) == staged.empty())
        std::abort();

    if (const auto day = zl::abap::parseScmonDeactivationDate(text)) {
        const std::string ymd = zl::abap::util::formatUtc("%Y%m%d", std::chrono::sys_seconds(*day));
        if (zl::abap::parseScmonDeactivationDate(ymd) != day)
            std::abort();
    }
    return 0;
}
