#include "rfcdata/ImportedTR.h"

#include "rfccpp/GenericCall.h"
#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcCallTable.h"
#include "util/TextConversion.h"
#include "util/UtcTime.h"

#include <algorithm>
#include <utility>

namespace zl::abap::rfcdata {

namespace {

constexpr std::wstring_view kAuthorizationKey = L"NO_ZEPHLANE_AUTHORIZATION";
// A class include is named by its class padded with "=" to this length, then a suffix.
constexpr std::size_t kClassNameLength = 30;

std::int32_t* counterOf(TransportObjs& counts, std::wstring_view type)
{
    static const std::map<std::wstring, std::int32_t TransportObjs::*, std::less<>> counters{
        {L"TCOD", &TransportObjs::tcodCount}, {L"PROG", &TransportObjs::progCount},
        {L"FUNC", &TransportObjs::funcCount}, {L"FUGR", &TransportObjs::fugrCount},
        {L"CLAS", &TransportObjs::clasCount}, {L"METH", &TransportObjs::methCount},
        {L"WAPA", &TransportObjs::wapaCount}, {L"IWSV", &TransportObjs::odataCount},
    };
    const auto it = counters.find(type);
    return &(counts.*(it != counters.end() ? it->second : &TransportObjs::othersCount));
}

std::wstring classOfInclude(std::wstring_view includeName)
{
    const auto padding = includeName.find(L'=');
    return std::wstring(padding != std::wstring_view::npos ? includeName.substr(0, padding)
                                                           : includeName.substr(0, kClassNameLength));
}

// Visits every row of the table with the row current; the abort check runs before each.
template <typename Visit> void forEachRow(rfccpp::RfcCallTable& table, const util::ILogger& logger, Visit visit)
{
    const unsigned rows = table.getRowCount();
    for (unsigned row = 0; row < rows; ++row) {
        table.moveTo(row);
        logger.checkForAbort();
        visit();
    }
}

} // namespace

const std::vector<std::wstring>& ImportedTR::relevantTransportObjectTypes()
{
    static const std::vector<std::wstring> types{L"PROG", L"FUNC", L"CLAS", L"METH", L"CINC", L"CLSD",
                                                 L"CPUB", L"CPRI", L"CPRO", L"REPS", L"FUGR", L"ENHO",
                                                 L"WAPA", L"IWSV", L"TABU", L"VDAT", L"TDAT"};
    return types;
}

const std::map<std::wstring, std::wstring, std::less<>>& ImportedTR::transportObjectTypeMap()
{
    static const std::map<std::wstring, std::wstring, std::less<>> map{
        {L"TRAN", L"TCOD"}, {L"REPS", L"PROG"}, {L"TABU", L"TABL"}, {L"VDAT", L"TABL"}, {L"CINC", L"CLAS"},
        {L"CLSD", L"CLAS"}, {L"CPUB", L"CLAS"}, {L"CPRI", L"CLAS"}, {L"CPRO", L"CLAS"},
    };
    return map;
}

ImportedTR::ImportedTR(rfccpp::RfcConn* connection, std::chrono::sys_seconds start)
    : connection(connection), startTime(util::toBstr(util::utcSapDateTime(start))),
      transportNumber(util::toBstr(std::string_view{}))
{
}

ImportedTR::ImportedTR(rfccpp::RfcConn* connection, std::string_view transportNumber)
    : connection(connection), startTime(util::toBstr(std::string_view{})),
      transportNumber(util::toBstr(transportNumber))
{
}

void ImportedTR::ReadData(rfccpp::RfcConn* readConnection, std::shared_ptr<util::ILogger> readLogger)
{
    connection = readConnection;
    logger = std::move(readLogger);
    logger->debug("{0}, Start Date: {1}", "---------- Start ImportedTR::ReadData()", startTime);
    ReadTransports();
    recordInDebugLog(&objectCounts);
    logger->debug("{0}", "---------- Finished ImportedTR::ReadData()");
}

bool ImportedTR::ReadTransports()
{
    rfccpp::GenericCall call(connection, logger->getLogger());
    call.setFunctionName(kFunctionName, true);
    call.addImportChars(L"IN_TRTIME", startTime);
    call.addImportChars(L"IN_TRNUM", transportNumber);
    try {
        call.call();
    } catch (const rfccpp::R3LibException& e) {
        if (std::wstring_view(e.getMessage()).find(kAuthorizationKey) != std::wstring_view::npos)
            logger->error(L"NO_ZEPHLANE_AUTHORIZATIONS FOR RFC {} ", kFunctionName);
        throw;
    }
    rfccpp::RfcCallTable* transports = call.getRfcCallTable(L"OUT_TRS");
    if (transports->getRowCount() == 0) {
        logger->debug("No imported transports for start timestamp: {0}", startTime);
        return false;
    }
    ProcessTransports(transports);
    ProcessTransportData(call.getRfcCallTable(L"OUT_TR_OBJS"));
    return true;
}

void ImportedTR::ProcessTransports(rfccpp::RfcCallTable* table)
{
    logger->debug("Transports count: {0}", table->getRowCount());
    forEachRow(*table, *logger, [&] {
        _bstr_t number = table->getCharField(L"TRKORR");
        _bstr_t time = table->getCharField(L"TRTIME");
        _bstr_t user = table->getCharField(L"TRUSER");
        logger->debug("TrNum: {0}, TrTime: {1}", number, time);
        trNumbers.push_back(std::move(number));
        trTimes.push_back(std::move(time));
        trUsers.push_back(std::move(user));
    });
}

void ImportedTR::ProcessTransportData(rfccpp::RfcCallTable* table)
{
    logger->debug("Transport Data count: {0}", table->getRowCount());
    const auto& relevant = relevantTransportObjectTypes();
    const auto& typeMap = transportObjectTypeMap();
    forEachRow(*table, *logger, [&] {
        const _bstr_t transport = table->getCharField(L"TRKORR");
        const _bstr_t object = table->getCharField(L"OBJECT");
        const _bstr_t objectName = table->getCharField(L"OBJ_NAME");
        const _bstr_t masterType = table->getCharField(L"MASTERTYPE");
        const _bstr_t masterName = table->getCharField(L"MASTERNAME");
        const _bstr_t function = table->getCharField(L"OBJFUNC");
        logger->debug("{0},{1},{2}", transport, object, objectName);
        if (std::find(relevant.begin(), relevant.end(), object.view()) == relevant.end())
            return;

        std::wstring type(object.view());
        std::wstring name = type == L"CINC" ? classOfInclude(objectName.view()) : std::wstring(objectName.view());
        if (const auto mapped = typeMap.find(type); mapped != typeMap.end())
            type = mapped->second;
        if (name.empty() || name == L" ")
            return;
        ++*counterOf(objectCounts, type);
        // BSP pages (application=page) are counted with their application only.
        if (type == L"WAPA" && name.find(L'=') != std::wstring::npos)
            return;

        // Table contents are attributed to the object that carries them.
        const bool tableContent = object.view() == L"TABU";
        objTransports.push_back(transport);
        objTypes.push_back(util::toBstr(type));
        objNames.push_back(util::toBstr(name));
        objOrigTypes.push_back(tableContent ? masterType : object);
        objOrigNames.push_back(tableContent ? masterName : objectName);
        objDeleted.push_back(function.view() == L"D" ? L"X" : L" ");
    });
}

void ImportedTR::recordInDebugLog(const TransportObjs* counts)
{
    logger->debug("Objects read summary. TCOD {0}. PROG {1}. FUNC {2}. WAPA {3}. CLAS {4}. METH {5}. FUGR {6}. "
                  "ODATA {7}, Others {8}",
                  counts->tcodCount, counts->progCount, counts->funcCount, counts->wapaCount, counts->clasCount,
                  counts->methCount, counts->fugrCount, counts->odataCount, counts->othersCount);
}

} // namespace zl::abap::rfcdata
