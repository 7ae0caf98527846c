#pragma once
// Tables of an image that hold what some modules return but a real system
// keeps outside its dictionary: the STAD records, the program sources, the
// import history of transport requests and the activity not yet published.
// Tests and fixtures define them with defineTable and fill them like any table.
#include "sapsim/Dictionary.h"

#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zl::platform::sapsim {

// The result tables of /CORVA/RFC_GET_STAD_DATA, in the order it fills them.
const std::vector<std::wstring>& stadResultTables();
// "ALL_STATS", "RFC_STATS" or "WEB_STATS" to its store table (ZSIM_STAD_ALL,
// ZSIM_STAD_RFC, ZSIM_STAD_WEB). Key STARTDATE, STARTTIME, SERVER, TRANSID,
// RECNO; the result rows have the store's fields. Throws std::invalid_argument.
TableDefinition stadStoreTable(std::wstring_view resultTable);

// The result tables of /CORVA/RFC_GET_ST03_DATA: APPLICATION_STATISTIC,
// WEB_STATISTIC, RFC_SERVER_STATISTIC, USER_STATISTIC.
const std::vector<std::wstring>& st03ResultTables();
// A result table to its store table (ZSIM_ST03_APPL, ZSIM_ST03_WEB,
// ZSIM_ST03_RFC, ZSIM_ST03_USER). Key PERIODTYPE, STARTDATE, ROWNO; the
// result rows have the store's fields after the key. Throws std::invalid_argument.
TableDefinition st03StoreTable(std::wstring_view resultTable);
// The key fields that st03StoreTable puts before a result row's fields.
constexpr std::size_t kSt03StoreKeyFields = 3;

// ZSIM_FIORI_APPS: ROWNO (key), FIORI_ID, WAPA_NAME: the Fiori applications
// /CORVA/RFC_GET_FIORI_DESCS reports, in key order (an id may repeat).
TableDefinition fioriStoreTable();

// ZSIM_SOURCE: PROGNAME, LINENO (key), LINE: the ABAP source of a program or include.
TableDefinition sourceStoreTable();

// ZSIM_TR_IMPORTS: TRTIME, TRKORR (key), TRUSER: one row per import of a
// transport request, TRTIME (YYYYMMDDhhmmss) in the system's local time.
TableDefinition transportImportStoreTable();
// ZSIM_TR_OBJECTS: TRKORR, AS4POS (key), OBJECT, OBJ_NAME, MASTERTYPE,
// MASTERNAME, OBJFUNC: the object list of a request.
TableDefinition transportObjectStoreTable();

// Pending activity that the collectors publish (Activity.h). ZSIM_ACT_STEPS:
// STEPNO (key), ROOTTYPE, ROOTNAME, TASKTYPE, TCODE, REPORT, FUNCTION_NAME,
// PATH, ACCOUNT, MANDT, AGO and DURATION (seconds), STAMP (the step's start,
// YYYYMMDDhhmmss UTC, empty until first published), SCMON_DONE, STAD_DONE:
// one dialog step through one entry point.
TableDefinition activityStepStoreTable();
// ZSIM_ACT_CALLS: STEPNO, CALLNO (key), PROGNAME, OBJECT, OBJ_NAME, PROCTYPE,
// PROCNAME, CLASSNAME, CALLS: the procedures a step ran and how often.
TableDefinition activityCallStoreTable();

// Every store table by name (for tools that define them); nullopt for other names.
std::optional<TableDefinition> moduleStoreTable(std::wstring_view name);

} // namespace zl::platform::sapsim
