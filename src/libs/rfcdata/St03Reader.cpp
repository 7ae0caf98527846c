/*
 * Calls the statistics module for one period and turns its tables into records, some per
 * application and some per user. ReadDataForPhdata stores the request in members, ReadStatistics
 * makes the call, and one pass per returned table filters the rows and appends to the two result
 * sets. Nothing clears those sets, so a second read on the same reader would add to the first. The
 * web pass is the one that sums: it writes user records row by row and application records once
 * all rows are in.
 */
#include "St03Reader.h"

#include "CallTableRows.h"
#include "WebAppResolution.h"

#include "rfccpp/GenericCall.h"
#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/Select.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace zl::abap::rfcdata {

namespace {

constexpr const wchar_t* kSt03Module = L"/CORVA/RFC_GET_ST03_DATA";
constexpr unsigned kLoggedRows = 10;
constexpr int kNoStatistics = 2;

// Rejects the empty name and the single blank; a longer run of blanks would pass, but parseEntryId
// has already cut trailing blanks from the names it takes out of the fixed fields.
bool passesNameFilter(const _bstr_t& name)
{
    const std::wstring_view text = name.view();
    return !text.empty() && text != L" ";
}

bool containsEquals(const _bstr_t& name) { return name.view().find(L'=') != std::wstring_view::npos; }

// A month's sum of many rows may exceed what one record's count holds.
std::int32_t saturatedCount(std::int64_t sum)
{
    // For example, 2147483647 + 5 = 2147483652 is stored as 2147483647, where a plain cast would
    // turn it negative.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// An empty text that is still not a null _bstr_t, for the record columns a pass leaves blank.
_bstr_t emptyText() { return util::toBstr(std::wstring()); }

// Counts a record of the application or user pass by its letter; false for a
// BSP row whose name is a generated one ("=" in it), which is dropped.
bool countByLetter(St03Results& results, wchar_t letter, const _bstr_t& name, bool countJobsAndServices)
{
    switch (letter) {
    case L'T': ++results.tcodCount; break;
    case L'R': ++results.progCount; break;
    case L'Y': ++results.wdynCount; break;
    case L'C': ++results.clasCount; break;
    case L'B': results.bkgjCount += countJobsAndServices ? 1 : 0; break;
    case L'O': results.iwsvCount += countJobsAndServices ? 1 : 0; break;
    case L'W': return !containsEquals(name);
    default: break;
    }
    return true;
}

} // namespace

// The pointers are kept without a check and without ownership. They must be non-null and outlive
// the reader, because the web pass dereferences all four.
St03Reader::St03Reader(BspApplicationResolver* bspResolver, WebDynproResolver* webDynproResolver,
                       ServiceProxyResolver* serviceProxyResolver, ODataV4GroupResolver* odataV4Resolver)
    : bspResolver_(bspResolver), webDynproResolver_(webDynproResolver), serviceProxyResolver_(serviceProxyResolver),
      odataV4Resolver_(odataV4Resolver)
{
}

void St03Reader::ReadDataForPhdata(rfccpp::RfcConn* connection, rfccpp::SelectList* selections, util::ILogger* logger,
                                   St03ReaderSource source, const _bstr_t& period, const _bstr_t& periodType)
{
    // The members have to be filled before ReadStatistics runs: it and the passes take the
    // connection, logger, source and period from them, not from parameters.
    connection_ = connection;
    logger_ = logger;
    source_ = source;
    period_ = period;
    periodType_ = periodType;
    selections_ = selections;

    logger_->debug("---------- Start St03Reader::ReadData()");
    logger_->debug("Attempting to get ST03 data for: {} {}", periodType_, period_);
    // The result is not needed here: a period without statistics still gets both summaries, with
    // zero counts.
    ReadStatistics(period_);
    logger_->debug("Start PostProcessApplicationStatistics");
    recordInDebugLog(&applicationResults);
    recordInDebugLog(&userResults);
    logger_->debug("---------- Finished St03Reader::ReadData()");
}

bool St03Reader::ReadStatistics(const wchar_t* period)
{
    rfccpp::GenericCall call(connection_, logger_->getLogger());
    // Checked before the call is set up any further, so an unsupported source never reaches the
    // module.
    if (source_ != St03ReaderSource::PHDSource)
        throw St03ReaderException();
    call.setFunctionName(kSt03Module, true);
    // A null period type is left out of the call altogether; the same holds for a null period
    // below.
    if (!!periodType_)
        call.addImportChars(L"PERIODTYPE", periodType_);
    call.addImportChars(L"HOSTID", L"TOTAL");
    if (period)
        call.addImportChars(L"STARTDATE", period);
    // Where the module has no SELECTION_TAB the selections are skipped and the period is read
    // unfiltered.
    if (call.paramExists(L"SELECTION_TAB") && selections_)
        for (const rfccpp::Select* select : *selections_)
            call.addSelection(*select);

    try {
        call.call();
    } catch (const rfccpp::R3LibUserException& e) {
        // Exhausted retries and refusals arrive here; an unread month must not pass as an empty one.
        logger_->debug("ST03 data call failed: {}", e.what());
        throw;
    } catch (const rfccpp::R3LibException& e) {
        throw rfccpp::R3LibException(e);
    }

    if (call.getExportInt(L"RCODE") == kNoStatistics)
        return false;
    // The order of the passes is the order of the records in the result sets: application, web,
    // RFC, user.
    ProcessApplicationStatisticsData(call.getRfcCallTable(L"APPLICATION_STATISTIC"));
    ProcessWebStatisticsData(call.getRfcCallTable(L"WEB_STATISTIC"));
    if (call.paramExists(L"RFC_SERVER_STATISTIC"))
        ProcessRfcStatisticsData(call.getRfcCallTable(L"RFC_SERVER_STATISTIC"));
    ProcessUsersStatisticsData(call.getRfcCallTable(L"USER_STATISTIC"));
    return true;
}

void St03Reader::ProcessApplicationStatisticsData(rfccpp::RfcCallTable* table)
{
    logger_->debug("Raw appstats count: {}", table->getRowCount());
    // Application records keep the row's account but get an empty period.
    logger_->debug("Process App {}", processEntryRows(*table, applicationResults, emptyText(), true));
}

int St03Reader::processEntryRows(rfccpp::RfcCallTable& table, St03Results& results, const _bstr_t& period,
                                 bool applicationLevel)
{
    int accepted = 0;
    forEachCallRow(table, *logger_, [&](unsigned row) {
        const _bstr_t entryId = util::replaceControlChars(table.getCharField(L"ENTRY_ID"));
        const int count = table.getIntField(L"COUNT");
        const _bstr_t account = table.getCharField(L"ACCOUNT");
        const ParsedEntryId parsed = parseEntryId(entryId);
        if (applicationLevel && row < kLoggedRows)
            logger_->debug("{},{},{},{}", entryId, count, account, parsed.name);
        // Rows without a usable letter or name are not counted as accepted. A BSP row with "=" in
        // its name passes here and is counted, then countByLetter drops it before it becomes a
        // record.
        if (!isKnownEntryType(parsed.letter) || !passesNameFilter(parsed.name))
            return;
        ++accepted;
        if (!countByLetter(results, parsed.letter, parsed.name, applicationLevel))
            return;
        results.add(entryObjectType(parsed.letter), parsed.name, account, period, count);
    });
    return accepted;
}

void St03Reader::ProcessRfcStatisticsData(rfccpp::RfcCallTable* table)
{
    logger_->debug("Raw rfcstats count: {}", table->getRowCount());
    int accepted = 0;
    forEachCallRow(*table, *logger_, [&](unsigned row) {
        const _bstr_t functionName = util::replaceControlChars(table->getCharField(L"FUNC_NAME"));
        const int counter = table->getIntField(L"COUNTER");
        const _bstr_t account = table->getCharField(L"ACCOUNT");
        // Only the name is used. A function name of up to 72 characters comes back whole from
        // parseEntryId.
        const _bstr_t name = parseEntryId(functionName).name;
        if (row < kLoggedRows)
            logger_->debug("{},{},{},{}", functionName, counter, account, name);
        if (!passesNameFilter(name))
            return;
        ++applicationResults.rfcCount;
        ++userResults.rfcCount;
        ++accepted;
        // Unlike the web pass, each row becomes its own application record, so a function used by
        // two accounts appears twice there.
        applicationResults.add(L"FUNC", name, emptyText(), emptyText(), counter);
        userResults.add(L"FUNC", name, account, period_, counter);
    });
    logger_->debug("Process Rfc App {}", accepted);
    logger_->debug("Process Rfc User {}", accepted);
}

void St03Reader::ProcessUsersStatisticsData(rfccpp::RfcCallTable* table)
{
    // With false, the rows of jobs and OData services still become records but leave bkgjCount and
    // iwsvCount alone.
    logger_->debug("Process User {}", processEntryRows(*table, userResults, period_, false));
}

void St03Reader::ProcessWebStatisticsData(rfccpp::RfcCallTable* table)
{
    logger_->debug("Raw wapa count: {}", table->getRowCount());
    const WebResolvers resolvers{*bspResolver_, *webDynproResolver_, *serviceProxyResolver_, *odataV4Resolver_};
    int accepted = 0;
    // Sums per (name, letter), in the order the pairs first appear.
    std::vector<std::pair<WebApplication, std::int64_t>> sums;
    std::map<std::pair<std::wstring, wchar_t>, std::size_t> sumIndex;
    forEachCallRow(*table, *logger_, [&](unsigned row) {
        const _bstr_t entryId = util::replaceControlChars(table->getCharField(L"ENTRY_ID"));
        const int counter = table->getIntField(L"COUNTER");
        const _bstr_t account = table->getCharField(L"ACCOUNT");
        const _bstr_t path = table->getCharField(L"PATH");
        if (row < kLoggedRows)
            logger_->debug("{},{},{},{}", entryId, counter, account, path);
        // An empty name means that neither the entry id nor the path led to an application, so the
        // row is skipped.
        const WebApplication application = resolveWebApplication(entryId, path, resolvers);
        if (application.name.length() == 0)
            return;
        if (!isKnownEntryType(application.letter) || !passesNameFilter(application.name))
            return;
        ++userResults.wapaCount;
        ++accepted;
        // The row is already in both counters at this point; it only yields no record and no part
        // of a sum.
        if (application.letter == L'W' && containsEquals(application.name))
            return;
        userResults.add(entryObjectType(application.letter), application.name, account, period_, counter);
        // For a new pair sums.size() is the index its entry is about to get; for a known pair
        // try_emplace keeps the old index. Counters 4 and 6 for the same name and letter both land
        // at index 0 and give 10.
        const auto [at, added] =
            sumIndex.try_emplace({std::wstring(application.name.view()), application.letter}, sums.size());
        if (added)
            sums.emplace_back(application, 0);
        sums[at->second].second += counter;
    });
    logger_->debug("Process Web App {}", accepted);
    for (const auto& [application, sum] : sums) {
        // Here "=" rules out a name of any letter, while the user records above lose such names
        // only for 'W'.
        if (containsEquals(application.name))
            continue;
        ++applicationResults.wapaCount;
        applicationResults.add(entryObjectType(application.letter), application.name, emptyText(), emptyText(),
                               saturatedCount(sum));
    }
    // The number of distinct pairs, including those the loop above left out.
    logger_->debug("Process Web User {}", sums.size());
}

void St03Reader::recordInDebugLog(St03Results* results)
{
    logger_->debug("ST03 data read summary. TCOD {}. PROG {}. RFC {}. WAPA {}. WDYN {}. CLAS {}. Others {}",
                   results->tcodCount, results->progCount, results->rfcCount, results->wapaCount, results->wdynCount,
                   results->clasCount, results->othersCount);
}

} // namespace zl::abap::rfcdata
