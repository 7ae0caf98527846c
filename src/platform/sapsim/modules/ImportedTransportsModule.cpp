// /CORVA/RFC_GET_IMPORTED_TRS: transport requests imported into the system
// with their object lists, from the image's import history (ZSIM_TR_IMPORTS)
// and object lists (ZSIM_TR_OBJECTS). IN_TRNUM selects the last import of
// that request; otherwise IN_TRTIME (UTC) selects the requests imported at or
// after it, each once, at its last import. The history keeps import times in
// the system's local time, so they are converted from the image's time zone
// before they are compared; OUT_TRS returns them as stored. An empty
// IN_TRTIME selects the whole history, one that is no date and time nothing.
#include "sapsim/ModuleRegistry.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/SapTimestamp.h"
#include "win/Unicode.h"

#include <map>

namespace zl::platform::sapsim {

namespace {

struct Import {
    std::string time; // local, as stored
    std::string request;
    std::string user;
};

std::string trimmedRight(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

Import importOf(const std::vector<std::string>& row)
{
    return {trimmedRight(row.at(0)), trimmedRight(row.at(1)), row.size() > 2 ? trimmedRight(row[2]) : std::string()};
}

// Each request once, at its last import, in the order of those imports.
std::vector<Import> lastImports(const std::vector<Import>& history)
{
    std::map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < history.size(); ++i)
        last[history[i].request] = i;
    std::vector<Import> result;
    for (std::size_t i = 0; i < history.size(); ++i)
        if (last[history[i].request] == i)
            result.push_back(history[i]);
    return result;
}

std::vector<Import> importsSince(const CallContext& call, const std::string& since)
{
    std::vector<Import> history;
    const std::wstring store = transportImportStoreTable().name;
    std::optional<std::chrono::sys_seconds> start;
    std::string fromKey;
    if (!since.empty()) {
        start = parseSapTimestamp(since);
        if (!start)
            return history;
        // No zone is a day or more ahead of UTC, so no later import is stored before this.
        fromKey = sapTimestamp(*start - std::chrono::days(1));
    }
    call.image.forEachRow(
        store,
        [&](const std::vector<std::string>& row) {
            Import import = importOf(row);
            const auto local = parseSapTimestamp(import.time);
            if (!start || (local && fromSystemLocal(date::local_seconds{local->time_since_epoch()},
                                                   call.system.timeZone) >= *start))
                history.push_back(std::move(import));
            return true;
        },
        fromKey);
    return lastImports(history);
}

std::vector<Import> lastImportOf(const CallContext& call, const std::string& request)
{
    std::vector<Import> found;
    call.image.forEachRow(transportImportStoreTable().name, [&](const std::vector<std::string>& row) {
        Import import = importOf(row);
        if (import.request == request)
            found.assign(1, std::move(import));
        return true;
    });
    return found;
}

void addObjects(CallContext& call, const std::string& request, Table& out)
{
    const std::wstring store = transportObjectStoreTable().name;
    call.image.forEachRowWithKey(store, {request}, [&](const std::vector<std::string>& row) {
        Record& record = out.appendRow();
        record.setText(L"TRKORR", utf8ToWide(request));
        const std::vector<std::pair<const wchar_t*, std::size_t>> fields{
            {L"OBJECT", 2}, {L"OBJ_NAME", 3}, {L"MASTERTYPE", 4}, {L"MASTERNAME", 5}, {L"OBJFUNC", 6}};
        for (const auto& [field, index] : fields)
            if (index < row.size())
                record.setText(field, utf8ToWide(row[index]));
        return true;
    });
}

void importedTransports(CallContext& call)
{
    const Record& imports = call.data.scalars();
    const std::string request = wideToUtf8(imports.getTrimmed(L"IN_TRNUM"));
    const std::vector<Import> selected =
        request.empty() ? importsSince(call, wideToUtf8(imports.getTrimmed(L"IN_TRTIME"))) : lastImportOf(call, request);
    Table& transports = call.data.table(L"OUT_TRS");
    Table& objects = call.data.table(L"OUT_TR_OBJS");
    for (const auto& import : selected) {
        Record& record = transports.appendRow();
        record.setText(L"TRKORR", utf8ToWide(import.request));
        record.setText(L"TRTIME", utf8ToWide(import.time));
        record.setText(L"TRUSER", utf8ToWide(import.user));
        addObjects(call, import.request, objects);
    }
}

} // namespace

void registerModuleImportedTransports(ModuleRegistry& registry)
{
    const auto transportType = std::make_shared<const TypeDescription>(
        L"/CORVA/S_IMPORTED_TR", std::vector<FieldSpec>{{L"TRKORR", RfcType::Char, 20},
                                                        {L"TRTIME", RfcType::Char, 14},
                                                        {L"TRUSER", RfcType::Char, 12}});
    const auto objectType = std::make_shared<const TypeDescription>(
        L"/CORVA/S_IMPORTED_TR_OBJ", std::vector<FieldSpec>{{L"TRKORR", RfcType::Char, 20},
                                                            {L"OBJECT", RfcType::Char, 4},
                                                            {L"OBJ_NAME", RfcType::Char, 120},
                                                            {L"MASTERTYPE", RfcType::Char, 4},
                                                            {L"MASTERNAME", RfcType::Char, 40},
                                                            {L"OBJFUNC", RfcType::Char, 1}});
    registry.add({std::make_shared<const FunctionDescription>(
                      L"/CORVA/RFC_GET_IMPORTED_TRS",
                      std::vector<ParameterSpec>{
                          {L"IN_TRTIME", Direction::Import, FieldSpec{L"", RfcType::Char, 14}, true},
                          {L"IN_TRNUM", Direction::Import, FieldSpec{L"", RfcType::Char, 20}, true},
                          {L"OUT_TRS", Direction::Tables, transportType},
                          {L"OUT_TR_OBJS", Direction::Tables, objectType},
                      }),
                  importedTransports, true});
}

} // namespace zl::platform::sapsim
