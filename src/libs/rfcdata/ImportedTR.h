#pragma once
// The transport requests imported into an SAP system since a time, or the
// last import of one request, with the repository objects they carried, read
// through the add-on's /CORVA/RFC_GET_IMPORTED_TRS. Objects of the relevant
// types are kept with normalised types and names and counted per class; all
// results are parallel sequences of texts. One object serves one read.
#include "util/ILogger.h"
#include "win/Bstr.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::rfccpp {
class RfcConn;
class RfcCallTable;
} // namespace zl::abap::rfccpp

namespace zl::abap::rfcdata {

// Recorded objects by normalised type; only the debug summary reads them.
struct TransportObjs {
    std::int32_t tcodCount = 0;
    std::int32_t progCount = 0;
    std::int32_t funcCount = 0;
    std::int32_t fugrCount = 0;
    std::int32_t wapaCount = 0;
    std::int32_t clasCount = 0;
    std::int32_t methCount = 0;
    std::int32_t odataCount = 0;
    std::int32_t othersCount = 0;
};

class ImportedTR {
public:
    static constexpr const wchar_t* kFunctionName = L"/CORVA/RFC_GET_IMPORTED_TRS";

    // The requests imported at or after `start` (sent as its UTC digits).
    ImportedTR(rfccpp::RfcConn* connection, std::chrono::sys_seconds start);
    // The last import of one request (UTF-8).
    ImportedTR(rfccpp::RfcConn* connection, std::string_view transportNumber);

    // Reads and logs the summary. The caller keeps the connection open. RFC
    // failures of the call are raised (the missing authorisation logged first):
    // an empty result would pass for "nothing imported".
    void ReadData(rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger);
    // The call and both tables; false when no transport was returned.
    bool ReadTransports();
    // OUT_TRS into the transport sequences.
    void ProcessTransports(rfccpp::RfcCallTable* table);
    // OUT_TR_OBJS into the object sequences and the counters.
    void ProcessTransportData(rfccpp::RfcCallTable* table);
    void recordInDebugLog(const TransportObjs* counts);

    // The 17 delivered types whose objects are kept, and delivered type to normalised type.
    static const std::vector<std::wstring>& relevantTransportObjectTypes();
    static const std::map<std::wstring, std::wstring, std::less<>>& transportObjectTypeMap();

    TransportObjs objectCounts;

    // One entry per recorded object, index-aligned.
    std::vector<_bstr_t> objTransports;
    std::vector<_bstr_t> objTypes;     // normalised
    std::vector<_bstr_t> objNames;     // a class include's class name
    std::vector<_bstr_t> objOrigTypes; // as delivered; a TABU entry's master type
    std::vector<_bstr_t> objOrigNames; // as delivered; a TABU entry's master name
    std::vector<_bstr_t> objDeleted;   // "X" or " "

    // One entry per transport request, index-aligned, in SAP's order.
    std::vector<_bstr_t> trTimes; // SAP local time, YYYYMMDDhhmmss
    std::vector<_bstr_t> trNumbers;
    std::vector<_bstr_t> trUsers;

    rfccpp::RfcConn* connection;
    std::shared_ptr<util::ILogger> logger;
    // Exactly one of the two is non-empty; both are sent.
    _bstr_t startTime;
    _bstr_t transportNumber;
};

} // namespace zl::abap::rfcdata
