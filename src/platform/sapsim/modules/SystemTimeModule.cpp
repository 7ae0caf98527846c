// GET_SYSTEM_TIME_REMOTE: the system's date and time in its time zone
// (K_DATE, K_TIME) and the user's (L_DATE, L_TIME; users have the system's
// zone here). The system clock runs the image's clock offset ahead of ours.
// An unknown time zone name counts as UTC.
#include "sapsim/ModuleRegistry.h"
#include "sapsim/SimClock.h"
#include "win/Unicode.h"

#include <date/date.h>
#include <date/tz.h>

namespace zl::platform::sapsim {

namespace {

date::local_seconds localTime(std::chrono::sys_seconds time, const std::string& zone)
{
    try {
        return date::locate_zone(zone)->to_local(time);
    } catch (const std::exception&) {
        return date::local_seconds{time.time_since_epoch()};
    }
}

void systemTime(CallContext& call)
{
    const auto now = std::chrono::floor<std::chrono::seconds>(simNow()) +
                     std::chrono::seconds(call.system.clockOffsetSeconds);
    const auto local = localTime(now, call.system.timeZone);
    const std::wstring day = utf8ToWide(date::format("%Y%m%d", local));
    const std::wstring time = utf8ToWide(date::format("%H%M%S", local));
    call.data.setExport(L"K_DATE", day);
    call.data.setExport(L"K_TIME", time);
    call.data.setExport(L"L_DATE", day);
    call.data.setExport(L"L_TIME", time);
}

} // namespace

void registerModuleSystemTime(ModuleRegistry& registry)
{
    registry.add({std::make_shared<const FunctionDescription>(
                      L"GET_SYSTEM_TIME_REMOTE",
                      std::vector<ParameterSpec>{
                          {L"K_DATE", Direction::Export, FieldSpec{L"", RfcType::Date, 8}},
                          {L"K_TIME", Direction::Export, FieldSpec{L"", RfcType::Time, 6}},
                          {L"L_DATE", Direction::Export, FieldSpec{L"", RfcType::Date, 8}},
                          {L"L_TIME", Direction::Export, FieldSpec{L"", RfcType::Time, 6}},
                      }),
                  systemTime});
}

} // namespace zl::platform::sapsim
