#include "sapsim/ModuleStores.h"

#include <stdexcept>

namespace zl::platform::sapsim {

namespace {

std::vector<DictField> stadCommonFields()
{
    return {
        {L"STARTDATE", true, L'D', L"DATS", 8}, {L"STARTTIME", true, L'T', L"TIMS", 6},
        {L"SERVER", true, L'C', L"CHAR", 40},   {L"TRANSID", true, L'C', L"CHAR", 32},
        {L"RECNO", true, L'N', L"NUMC", 4},     {L"ENDDATE", false, L'D', L"DATS", 8},
        {L"ENDTIME", false, L'T', L"TIMS", 6},  {L"TCODE", false, L'C', L"CHAR", 20},
        {L"REPORT", false, L'C', L"CHAR", 40},  {L"TASKTYPE", false, L'C', L"CHAR", 2},
        {L"DYNPRONR", false, L'C', L"CHAR", 4}, {L"ACCOUNT", false, L'C', L"CHAR", 12},
        {L"MANDT", false, L'C', L"CLNT", 3},
    };
}

DictField chars(const wchar_t* name, unsigned leng) { return {name, false, L'C', L"CHAR", leng}; }

} // namespace

const std::vector<std::wstring>& stadResultTables()
{
    static const std::vector<std::wstring> tables{L"ALL_STATS", L"RFC_STATS", L"WEB_STATS"};
    return tables;
}

TableDefinition stadStoreTable(std::wstring_view resultTable)
{
    auto fields = stadCommonFields();
    if (resultTable == L"ALL_STATS")
        return {L"ZSIM_STAD_ALL", false, fields};
    if (resultTable == L"RFC_STATS") {
        fields.insert(fields.end(), {{L"FUNCTION_NAME", false, L'C', L"CHAR", 30},
                                     {L"PROGRAM_NAME", false, L'C', L"CHAR", 40},
                                     {L"CONNECTION_ID", false, L'C', L"CHAR", 32},
                                     {L"DESTINATION_NAME", false, L'C', L"CHAR", 32},
                                     {L"TIMESTAMP", false, L'C', L"CHAR", 14}});
        return {L"ZSIM_STAD_RFC", false, fields};
    }
    if (resultTable == L"WEB_STATS") {
        fields.insert(fields.end(), {{L"CONNECTION_ID", false, L'C', L"CHAR", 32},
                                     {L"DESTINATION_NAME", false, L'C', L"CHAR", 32},
                                     {L"HOST", false, L'C', L"CHAR", 64},
                                     {L"METHOD", false, L'C', L"CHAR", 10},
                                     {L"PATH", false, L'C', L"CHAR", 255}});
        return {L"ZSIM_STAD_WEB", false, fields};
    }
    throw std::invalid_argument("no STAD result table of that name");
}

const std::vector<std::wstring>& st03ResultTables()
{
    static const std::vector<std::wstring> tables{L"APPLICATION_STATISTIC", L"WEB_STATISTIC", L"RFC_SERVER_STATISTIC",
                                                  L"USER_STATISTIC"};
    return tables;
}

TableDefinition st03StoreTable(std::wstring_view resultTable)
{
    std::vector<DictField> fields{{L"PERIODTYPE", true, L'C', L"CHAR", 1},
                                  {L"STARTDATE", true, L'D', L"DATS", 8},
                                  {L"ROWNO", true, L'N', L"NUMC", 6}};
    const DictField entryId{L"ENTRY_ID", false, L'C', L"CHAR", 73};
    const DictField account{L"ACCOUNT", false, L'C', L"CHAR", 12};
    const auto int4 = [](const wchar_t* name) { return DictField{name, false, L'I', L"INT4", 10}; };
    if (resultTable == L"APPLICATION_STATISTIC" || resultTable == L"USER_STATISTIC") {
        fields.insert(fields.end(), {entryId, account, int4(L"COUNT")});
        return {resultTable == L"USER_STATISTIC" ? L"ZSIM_ST03_USER" : L"ZSIM_ST03_APPL", false, fields};
    }
    if (resultTable == L"WEB_STATISTIC") {
        fields.insert(fields.end(), {entryId, int4(L"COUNTER"), account, {L"PATH", false, L'C', L"CHAR", 255}});
        return {L"ZSIM_ST03_WEB", false, fields};
    }
    if (resultTable == L"RFC_SERVER_STATISTIC") {
        fields.insert(fields.end(), {{L"FUNC_NAME", false, L'C', L"CHAR", 30}, int4(L"COUNTER"), account});
        return {L"ZSIM_ST03_RFC", false, fields};
    }
    throw std::invalid_argument("no ST03 result table of that name");
}

TableDefinition fioriStoreTable()
{
    return {L"ZSIM_FIORI_APPS",
            false,
            {{L"ROWNO", true, L'N', L"NUMC", 6},
             {L"FIORI_ID", false, L'C', L"CHAR", 70},
             {L"WAPA_NAME", false, L'C', L"CHAR", 30}}};
}

TableDefinition sourceStoreTable()
{
    return {L"ZSIM_SOURCE",
            false,
            {{L"PROGNAME", true, L'C', L"CHAR", 40},
             {L"LINENO", true, L'N', L"NUMC", 6},
             {L"LINE", false, L'C', L"CHAR", 255}}};
}

TableDefinition transportImportStoreTable()
{
    return {L"ZSIM_TR_IMPORTS",
            false,
            {{L"TRTIME", true, L'C', L"CHAR", 14},
             {L"TRKORR", true, L'C', L"CHAR", 20},
             {L"TRUSER", false, L'C', L"CHAR", 12}}};
}

TableDefinition transportObjectStoreTable()
{
    return {L"ZSIM_TR_OBJECTS",
            false,
            {{L"TRKORR", true, L'C', L"CHAR", 20},
             {L"AS4POS", true, L'N', L"NUMC", 6},
             {L"OBJECT", false, L'C', L"CHAR", 4},
             {L"OBJ_NAME", false, L'C', L"CHAR", 120},
             {L"MASTERTYPE", false, L'C', L"CHAR", 4},
             {L"MASTERNAME", false, L'C', L"CHAR", 40},
             {L"OBJFUNC", false, L'C', L"CHAR", 1}}};
}

TableDefinition activityStepStoreTable()
{
    return {L"ZSIM_ACT_STEPS",
            false,
            {{L"STEPNO", true, L'N', L"NUMC", 10},
             chars(L"ROOTTYPE", 1),
             chars(L"ROOTNAME", 120),
             chars(L"TASKTYPE", 2),
             chars(L"TCODE", 20),
             chars(L"REPORT", 40),
             chars(L"FUNCTION_NAME", 30),
             chars(L"PATH", 255),
             chars(L"ACCOUNT", 12),
             {L"MANDT", false, L'C', L"CLNT", 3},
             {L"AGO", false, L'I', L"INT4", 10},
             {L"DURATION", false, L'I', L"INT4", 10},
             chars(L"STAMP", 14),
             chars(L"SCMON_DONE", 1),
             chars(L"STAD_DONE", 1)}};
}

TableDefinition activityCallStoreTable()
{
    return {L"ZSIM_ACT_CALLS",
            false,
            {{L"STEPNO", true, L'N', L"NUMC", 10},
             {L"CALLNO", true, L'N', L"NUMC", 4},
             chars(L"PROGNAME", 40),
             chars(L"OBJECT", 4),
             chars(L"OBJ_NAME", 40),
             chars(L"PROCTYPE", 4),
             chars(L"PROCNAME", 120),
             chars(L"CLASSNAME", 30),
             {L"CALLS", false, L'I', L"INT4", 10}}};
}

std::optional<TableDefinition> moduleStoreTable(std::wstring_view name)
{
    std::vector<TableDefinition> stores{sourceStoreTable(), transportImportStoreTable(), transportObjectStoreTable(),
                                        fioriStoreTable(), activityStepStoreTable(),
                                        activityCallStoreTable()};
    for (const auto& table : stadResultTables())
        stores.push_back(stadStoreTable(table));
    for (const auto& table : st03ResultTables())
        stores.push_back(st03StoreTable(table));
    for (auto& store : stores)
        if (store.name == name)
            return std::move(store);
    return std::nullopt;
}

} // namespace zl::platform::sapsim
