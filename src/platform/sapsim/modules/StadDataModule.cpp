// /CORVA/RFC_GET_STAD_DATA: the STAD records that started in the window of
// READ_TIME (HHMMSS) from READ_START_DATE / READ_START_TIME, from the image's
// STAD store tables (an image without them has no records). A window that is
// no date and time raises INVALID_PERIOD; a user without S_TOOLS_EX (AUTH
// S_TOOLS_EX_A) raises NO_AUTHORITY.
#include "sapsim/Authority.h"
#include "sapsim/ModuleRegistry.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/RfcFailure.h"
#include "win/Unicode.h"

#include <date/date.h>
#include <optional>

namespace zl::platform::sapsim {

namespace {

// Turns the requested start and length into two 14-digit timestamps and copies the rows between
// them from each STAD store into the result table of the same name. Both limits are computed once,
// so all result tables cover the same window. The timestamps are compared as text, which gives the
// order in time because they are fixed-width digits with the year first. The registration derives
// the row types from the same store definitions the copy reads, which lets values be copied by
// position.
std::optional<std::chrono::sys_seconds> parseTimestamp(const std::string& text)
{
    // The digit check must come before the parts are read, since std::stoi throws on text that is
    // no number.
    if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto part = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
    const std::chrono::year_month_day day{std::chrono::year{part(0, 4)}, std::chrono::month(part(4, 2)),
                                          std::chrono::day(part(6, 2))};
    // The calendar check refuses days such as 20230229, and hour 24 is refused as well.
    if (!day.ok() || part(8, 2) > 23 || part(10, 2) > 59 || part(12, 2) > 59)
        return std::nullopt;
    return std::chrono::sys_days{day} + std::chrono::hours(part(8, 2)) + std::chrono::minutes(part(10, 2)) +
           std::chrono::seconds(part(12, 2));
}

// Unlike a time of day, a length has no upper limit per part: "240000" is a full day and "009000"
// is 90 minutes.
std::optional<std::chrono::seconds> parseDuration(const std::wstring& hhmmss)
{
    if (hhmmss.size() != 6 || hhmmss.find_first_not_of(L"0123456789") != std::wstring::npos)
        return std::nullopt;
    const auto part = [&](std::size_t at) { return std::stoi(hhmmss.substr(at, 2)); };
    return std::chrono::hours(part(0)) + std::chrono::minutes(part(2)) + std::chrono::seconds(part(4));
}

std::string timestampText(std::chrono::sys_seconds time) { return date::format("%Y%m%d%H%M%S", time); }

void copyWindow(CallContext& call, const std::wstring& resultTable, const std::string& from, const std::string& to)
{
    const TableDefinition store = stadStoreTable(resultTable);
    if (!call.image.tableDefinition(store.name))
        return;
    Table& out = call.data.table(resultTable);
    const auto& fields = out.rowType()->fields();
    call.image.forEachRow(
        store.name,
        [&](const std::vector<std::string>& row) {
            const std::string started = row.at(0) + row.at(1);
            // The end is exclusive, so a length of zero delivers nothing. Stopping here instead of
            // skipping relies on the rows arriving in order of their start.
            if (started >= to)
                return false;
            Record& record = out.appendRow();
            for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i)
                record.setText(i, utf8ToWide(row[i]));
            return true;
        },
        from); // rows are keyed by start date and time first
}

void stadData(CallContext& call)
{
    if (!authorityCheck(call, "S_TOOLS_EX", {{"AUTH", "S_TOOLS_EX_A"}}))
        throw RfcFailure::abapException(L"NO_AUTHORITY", L"No authorization to read statistics of other users");
    const Record& imports = call.data.scalars();
    const auto start = parseTimestamp(wideToUtf8(imports.getText(L"READ_START_DATE") + imports.getText(L"READ_START_TIME")));
    const auto length = parseDuration(imports.getText(L"READ_TIME"));
    if (!start || !length)
        throw RfcFailure::abapException(L"INVALID_PERIOD", L"The read period is no date and time");
    // The sum is formed on real time points, so a window may cross midnight or a month's end:
    // 20240131 233000 plus 010000 ends at 20240201003000.
    const std::string from = timestampText(*start), to = timestampText(*start + *length);
    for (const auto& table : stadResultTables())
        copyWindow(call, table, from, to);
}

} // namespace

void registerModuleStadData(ModuleRegistry& registry)
{
    std::vector<ParameterSpec> parameters{
        {L"READ_START_DATE", Direction::Import, FieldSpec{L"", RfcType::Date, 8}},
        {L"READ_START_TIME", Direction::Import, FieldSpec{L"", RfcType::Time, 6}},
        {L"READ_TIME", Direction::Import, FieldSpec{L"", RfcType::Time, 6}},
    };
    for (const auto& table : stadResultTables()) {
        // The store's fields are kept whole and in order, and the type alone gets a new name;
        // dropping a field here would shift the values that copyWindow writes by index.
        TableDefinition rowType = stadStoreTable(table);
        rowType.name = L"/CORVA/S_" + table;
        parameters.push_back({table, Direction::Tables, rowType.typeDescription()});
    }
    registry.add({std::make_shared<const FunctionDescription>(L"/CORVA/RFC_GET_STAD_DATA", parameters), stadData,
                  true});
}

} // namespace zl::platform::sapsim
