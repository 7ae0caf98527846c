// Reads arbitrary bytes as the SAP texts the footprints sources convert: the
// first byte picks DATE, TIME or a character field of an STAD record, the rest
// is its text; the same text is read as SCMON's deactivation date. A staged
// date or time has its ISO form, and a deactivation day reads back from it.
#include "util/UtcTime.h"
#include "footprints/sapdata/ScmonDataSource.h"
#include "footprints/sapdata/StadRecordText.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    using zl::abap::StadFieldKind;
    const StadFieldKind kinds[] = {StadFieldKind::Date, StadFieldKind::Time, StadFieldKind::Text};
    const StadFieldKind type = kinds[data[0] % 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string staged = zl::abap::stadFieldText(type, text);
    if (type == StadFieldKind::Text && staged != text)
        std::abort();
    if (type == StadFieldKind::Date && !staged.empty() && (staged.size() != 10 || staged[4] != '-' || staged[7] != '-'))
        std::abort();
    if (type == StadFieldKind::Time && !staged.empty() && (staged.size() != 8 || staged[2] != ':' || staged[5] != ':'))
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
