// The raw tables' new rows: months of the workload statistics, or the
// imported usage table.
#include "Phdata.h"
#include "PhdataMonths.h"

#include "rfccpp/RfcConn.h"
#include "sqlite3xt/DbSqliteConnection.h"
#include "sqlite3xt/IFieldList.h"
#include "sqlite3xt/IRecSet.h"
#include "St03Reader.h"
#include "table/SqlTable.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"
#include "WebAppResolvers.h"

#include <gsl/assert>

namespace zl::abap::rfcdata {

namespace {

// DATE, TYPE, NAME, ACCOUNT, [PERIOD,] COUNT: the columns of AppRaw and UserRaw.
void rawFields(table::IFieldList& fields, bool userLevel)
{
    fields.addField(L"DATE", 8, false);
    fields.addField(L"TYPE", 4, false);
    fields.addField(L"NAME", 60, false);
    fields.addField(L"ACCOUNT", 60, false);
    if (userLevel)
        fields.addField(L"PERIOD", 6, false);
    fields.addField(L"COUNT");
}

} // namespace

void Phdata::readNewData_PHDSource(const _bstr_t& startDate, int months, const _bstr_t& today,
                                   const _bstr_t& lastDate, rfccpp::SelectList& selections)
{
    Expects(connection_ != nullptr);
    connection_->initIfNeeded();
    makeResolvers();
    openDb();

    const std::optional<std::int64_t> first = monthIndex(startDate);
    if (!first)
        throw srvutil::SrvException(L"Invalid Date: " + std::wstring(startDate.view()));
    for (std::int64_t i = 0; i <= months; ++i) {
        const _bstr_t month = monthDate(*first + i);
        // The last stored month is read again: it may have been incomplete.
        if (month != lastDate && storedMonths_.contains(month))
            continue;
        if (month > today)
            break;
        logger_->debug("Getting SAP data for 1 month: {} {}", i, month);
        ReadStatistics(selections, month);
    }
}

void Phdata::makeResolvers()
{
    bspResolver_ = std::make_unique<BspApplicationResolver>(connection_, logger_);
    webDynproResolver_ = std::make_unique<WebDynproResolver>(connection_, logger_);
    serviceProxyResolver_ = std::make_unique<ServiceProxyResolver>(connection_, logger_);
    odataV4Resolver_ = std::make_unique<ODataV4GroupResolver>(connection_, logger_);
}

void Phdata::ReadStatistics(rfccpp::SelectList& selections, const _bstr_t& month)
{
    logger_->checkForAbort();
    if (!bspResolver_)
        makeResolvers();
    try {
        St03Reader reader(bspResolver_.get(), webDynproResolver_.get(), serviceProxyResolver_.get(),
                          odataV4Resolver_.get());
        reader.ReadDataForPhdata(connection_, &selections, logger_.get(), sourceKind_, month, L"M");
        writeAppRaw(reader.applicationResults, month);
        writeUserRaw(reader.userResults, month);
    } catch (const St03ReaderException& e) {
        throw srvutil::SrvException(e.getMessage());
    }
}

void Phdata::writeAppRaw(const St03Results& results, const _bstr_t& month)
{
    openDb();
    writeRawRows(*appRaw_, results, month, false);
}

void Phdata::writeUserRaw(const St03Results& results, const _bstr_t& month)
{
    openDb();
    writeRawRows(*userRaw_, results, month, true);
}

void Phdata::writeRawRows(table::SqlTable& raw, const St03Results& results, const _bstr_t& month, bool userLevel)
{
    table::IFieldList fields;
    rawFields(fields, userLevel);
    table::IRecSet batch(&raw);
    raw.initAdd(&batch, &fields);
    const table::IFieldList& columns = *raw.getFieldList();
    const std::size_t countColumn = columns.size() - 1;
    for (std::size_t i = 0; i < results.types.size(); ++i) {
        raw.addAddField(columns[0], month);
        raw.addAddField(columns[1], util::replaceControlChars(results.types[i]));
        raw.addAddField(columns[2], util::replaceControlChars(results.names[i]));
        raw.addAddField(columns[3], util::replaceControlChars(results.accounts[i]));
        if (userLevel)
            raw.addAddField(columns[4], util::replaceControlChars(results.periods[i]));
        raw.addAddIntField(columns[countColumn], results.counts[i]);
        raw.writeAddRow();
        logger_->checkForAbort();
    }
    // Explicitly, so that a failed COMMIT fails the update instead of being logged at the release.
    batch.commit();
}

void Phdata::readNewData_CachedUsage(const _bstr_t& today)
{
    table::DbSqliteConnection* db = openDb();
    const auto cachedUsage = table::makeSqlTable(L"CachedUsage", db, logger_);
    cachedUsage->clearSelects();

    // One connection serves the read and the inserts: on connections of their
    // own, the open read would make every page the insert batch spills from its
    // cache wait for the busy timeout. A copy that fails part-way leaves no row
    // behind: the next refresh would count it again.
    db->beginAllOrNothingTransaction();
    try {
        table::IFieldList fields;
        rawFields(fields, false);
        table::IRecSet batch(appRaw_.get());
        appRaw_->initAdd(&batch, &fields);
        const table::IFieldList& columns = *appRaw_->getFieldList();
        {
            table::IRecSet read(cachedUsage.get());
            cachedUsage->OpenForRead(&read, table::OPEN_TBL_SELECT, 0);
            for (; !cachedUsage->isEof(); cachedUsage->getNextRow()) {
                appRaw_->addAddField(columns[0], today);
                appRaw_->addAddField(columns[1],
                                     util::replaceControlChars(cachedUsage->getFieldValue(_bstr_t(L"TYPE"))));
                appRaw_->addAddField(columns[2],
                                     util::replaceControlChars(cachedUsage->getFieldValue(_bstr_t(L"NAME"))));
                appRaw_->addAddField(columns[3], util::toBstr(std::wstring()));
                appRaw_->addAddInt64Field(columns[4], cachedUsage->getInt64FieldValue(_bstr_t(L"COUNT")));
                appRaw_->writeAddRow();
            }
        }
        // Only after the read is released; a failed COMMIT throws.
        batch.commit();
        db->endTransaction();
    } catch (...) {
        db->abandonTransaction();
        throw;
    }
}

} // namespace zl::abap::rfcdata
