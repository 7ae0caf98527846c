#pragma once
// Reads the SAP workload statistics (ST03) of one period through the add-on's
// /CORVA/RFC_GET_ST03_DATA into application-level and user-level records.
// Web requests are named through the web application resolvers, which the
// caller owns and reuses for every period of one refresh.
#include "St03ReaderEntryId.h"
#include "St03ReaderTypes.h"
#include "WebAppResolvers.h"

namespace zl::abap::rfccpp {
class RfcCallTable;
class RfcConn;
class SelectList;
} // namespace zl::abap::rfccpp

namespace zl::abap::rfcdata {

class St03Reader {
public:
    St03Reader(BspApplicationResolver* bspResolver, WebDynproResolver* webDynproResolver,
               ServiceProxyResolver* serviceProxyResolver, ODataV4GroupResolver* odataV4Resolver);
    St03Reader(const St03Reader&) = delete;
    St03Reader& operator=(const St03Reader&) = delete;

    // Reads one period ("M" and its first day as YYYYMMDD) into the results.
    // A failed call and a source other than PHDSource are thrown; a period
    // without statistics leaves the results empty. Once per reader.
    void ReadDataForPhdata(rfccpp::RfcConn* connection, rfccpp::SelectList* selections, util::ILogger* logger,
                           St03ReaderSource source, const _bstr_t& period, const _bstr_t& periodType);

    // False when the module reported no statistics (RCODE 2).
    bool ReadStatistics(const wchar_t* period);
    void ProcessApplicationStatisticsData(rfccpp::RfcCallTable* table);
    void ProcessRfcStatisticsData(rfccpp::RfcCallTable* table);
    void ProcessWebStatisticsData(rfccpp::RfcCallTable* table);
    void ProcessUsersStatisticsData(rfccpp::RfcCallTable* table);
    void recordInDebugLog(St03Results* results);

    St03Results applicationResults;
    St03Results userResults;

private:
    // The application and the user pass: entry ids with account and count.
    // The application level logs its first rows and counts jobs and OData
    // services. Returns the rows that passed the type and name filters.
    int processEntryRows(rfccpp::RfcCallTable& table, St03Results& results, const _bstr_t& period,
                         bool applicationLevel);

    rfccpp::RfcConn* connection_ = nullptr;
    util::ILogger* logger_ = nullptr;
    rfccpp::SelectList* selections_ = nullptr;
    St03ReaderSource source_ = St03ReaderSource::PHDSource;
    _bstr_t periodType_;
    _bstr_t period_;

    BspApplicationResolver* bspResolver_;
    WebDynproResolver* webDynproResolver_;
    ServiceProxyResolver* serviceProxyResolver_;
    ODataV4GroupResolver* odataV4Resolver_;
};

} // namespace zl::abap::rfcdata
