// The database side of the refresh: raw-table trims, the rebuild of the
// derived tables in SQL, and the Info rows.
#include "Phdata.h"

#include "sqlite3xt/DbSqliteConnection.h"
#include "sqlite3xt/IFieldList.h"
#include "sqlite3xt/IRecSet.h"
#include "table/SqlTable.h"
#include "util/TextConversion.h"

namespace zl::abap::rfcdata {

namespace {

// AppArch holds a count per DATE and doubles as the record of which months reached the sums;
// AppSum below has the same columns without DATE, because its counts span the dates.
constexpr const wchar_t* kCreateAppArch =
    L"CREATE TABLE AppArch (TYPE nvarchar(4) NULL, NAME nvarchar(60) NULL, ACCOUNT nvarchar(60), COUNT int, "
    L"DATE nvarchar(10))";
constexpr const wchar_t* kCreateAppSum =
    L"CREATE TABLE AppSum (TYPE nvarchar(4) NULL, NAME nvarchar(60) NULL, ACCOUNT nvarchar(60), COUNT int)";
constexpr const wchar_t* kCreateUserArch =
    L"CREATE TABLE UserArch (TYPE nvarchar(4) NULL, NAME nvarchar(60) NULL, ACCOUNT nvarchar(60), "
    L"PERIOD nvarchar(10), COUNT int, DATE nvarchar(10))";
constexpr const wchar_t* kCreateUserSum =
    L"CREATE TABLE UserSum (TYPE nvarchar(4) NULL, NAME nvarchar(60) NULL, ACCOUNT nvarchar(60), "
    L"PERIOD nvarchar(10), COUNT int)";

// Emptied when it exists, created otherwise.
void emptyOrCreate(table::DbSqliteConnection& db, const wchar_t* table, const wchar_t* create)
{
    // Deleting only the rows keeps the table with its existing columns and anything attached to
    // it, such as triggers.
    if (db.TableExists(table, nullptr))
        db.ExecuteCommand(_bstr_t(L"DELETE FROM ") + _bstr_t(table));
    else
        db.ExecuteCommand(create);
}

// The table gets exactly the columns of the create statement, whatever an existing one looked
// like. rebuildArchAndSum calls this without an existence check, also on a new database.
void dropAndCreate(table::DbSqliteConnection& db, const wchar_t* table, const wchar_t* create)
{
    db.DropTable(table);
    db.ExecuteCommand(create);
}

} // namespace

// AppRaw must exist by now, as its delete is not guarded; UserRaw may be absent, for example after
// an import into a new database.
void Phdata::clearRawTables()
{
    table::DbSqliteConnection* db = openDb();
    db->ExecuteCommand(L"DELETE FROM AppRaw");
    if (db->TableExists(L"UserRaw", nullptr))
        db->ExecuteCommand(L"DELETE FROM UserRaw");
}

// Raw rows whose month is absent from AppArch come from a refresh that stopped before its rebuild.
// They go, so that reading the month again does not count it twice. With only 202405 in AppArch,
// raw rows of 20240201 are deleted and those of 20240501 stay.
void Phdata::discardUnsummedRawRows()
{
    table::DbSqliteConnection* db = openDb();
    const bool summed = db->TableExists(L"AppArch", nullptr);
    for (const wchar_t* table : {L"AppRaw", L"UserRaw"}) {
        if (!db->TableExists(table, nullptr))
            continue;
        // A day date of the imported usage counts as its month, as in readStoredMonths.
        std::wstring sql = L"DELETE FROM " + std::wstring(table);
        // Without AppArch no rebuild has completed, so the condition is left off and the raw
        // tables are emptied.
        if (summed)
            sql += L" WHERE substr(DATE, 1, 6) NOT IN (SELECT substr(DATE, 1, 6) FROM AppArch)";
        db->ExecuteCommand(util::toBstr(sql));
    }
}

// Keeps the half-open range from startDate up to, but without, lastDate, whose month is to be read
// again. With 20240201 and 20240401, January and April go while February and March stay.
void Phdata::trimRawTables(const _bstr_t& startDate, const _bstr_t& lastDate)
{
    table::DbSqliteConnection* db = openDb();
    for (const wchar_t* table : {L"AppRaw", L"UserRaw"}) {
        if (!db->TableExists(table, nullptr))
            continue;
        // Bare digits: DATE has text affinity, so SQLite compares them as texts.
        const std::wstring deleteFrom = L"DELETE FROM " + std::wstring(table) + L" WHERE DATE ";
        // Both dates go into the SQL text as they are, so they must be non-empty digits: an empty
        // one would leave the comparison without its right side.
        db->ExecuteCommand(util::toBstr(deleteFrom + L"< " + std::wstring(startDate.view())));
        db->ExecuteCommand(util::toBstr(deleteFrom + L">= " + std::wstring(lastDate.view())));
    }
}

void Phdata::rebuildArchAndSum()
{
    table::DbSqliteConnection& db = *openDb();
    emptyOrCreate(db, L"AppArch", kCreateAppArch);
    emptyOrCreate(db, L"AppSum", kCreateAppSum);
    dropAndCreate(db, L"UserArch", kCreateUserArch);
    dropAndCreate(db, L"UserSum", kCreateUserSum);
    // Sums held at the largest count: SUM would fail every refresh from then on
    // once imported counts near it add up.
    if (db.TableExists(L"AppRaw", nullptr)) {
        // SQLite has no built-in sum_held, so the connection must have it registered. GROUP BY
        // puts rows with a NULL account into one group.
        db.ExecuteCommand(L"INSERT INTO AppArch SELECT TYPE, NAME, ACCOUNT, sum_held(COUNT), DATE FROM AppRaw GROUP BY "
                          L"TYPE, NAME, ACCOUNT, DATE");
        db.ExecuteCommand(
            L"INSERT INTO AppSum SELECT TYPE, NAME, ACCOUNT, sum_held(COUNT) FROM AppRaw GROUP BY TYPE, NAME, ACCOUNT");
    }
    if (db.TableExists(L"UserRaw", nullptr)) {
        db.ExecuteCommand(L"INSERT INTO UserArch SELECT TYPE, NAME, ACCOUNT, PERIOD, sum_held(COUNT), DATE FROM UserRaw "
                          L"GROUP BY TYPE, NAME, ACCOUNT, DATE");
        // Reads UserArch, so it has to follow the insert above. The blank PERIOD marks a sum over
        // several periods.
        db.ExecuteCommand(L"INSERT INTO UserSum SELECT TYPE, NAME, ACCOUNT, ' ' AS PERIOD, sum_held(COUNT) FROM UserArch "
                          L"GROUP BY TYPE, NAME, ACCOUNT");
    }
}

// The sign of months selects the outcome: negative writes FAILED, positive SUCCESS, and zero
// removes both rows without writing new ones.
void Phdata::writeRunInfo(int months)
{
    table::DbSqliteConnection* db = openDb();
    writeTableCounts(db);
    // These deletes do not check for Info, whereas writeTableCounts copes with its absence, so the
    // counts go first.
    db->ExecuteCommand(L"DELETE FROM Info WHERE Attr = 'LAST_TIME_RUN'");
    db->ExecuteCommand(L"DELETE FROM Info WHERE Attr = 'STATUS'");
    if (months != 0) {
        db->ExecuteCommand(_bstr_t(L"INSERT INTO Info VALUES ('LAST_TIME_RUN', '") + util::localTimeBstr(clock_()) +
                           _bstr_t(L"', '')"));
        db->ExecuteCommand(months < 0 ? L"INSERT INTO Info VALUES ('STATUS', 'FAILED', '')"
                                      : L"INSERT INTO Info VALUES ('STATUS', 'SUCCESS', '')");
    }
    db->endTransaction();
}

void Phdata::writeTableCounts(table::DbSqliteConnection* db)
{
    // The old counts go first, so that each table keeps a single COUNT row.
    if (db->TableExists(L"Info", nullptr))
        db->ExecuteCommand(L"DELETE FROM Info WHERE Attr = 'COUNT'");
    {
        table::IFieldList fields;
        fields.addField(L"Attr", 20, false);
        fields.addField(L"Value", 60, false);
        fields.addField(L"Count");
        table::IRecSet batch(info_.get());
        info_->initAdd(&batch, &fields);
        for (const auto& [name, table] : {std::pair{L"AppRaw", &appRaw_}, {L"AppArch", &appArch_},
                                          {L"AppSum", &appSum_}, {L"UserRaw", &userRaw_},
                                          {L"UserArch", &userArch_}, {L"UserSum", &userSum_}})
            addCountRow(name, table->get());
        // Before the deletes below, which the batch's open write would block.
        batch.commit();
    }
    // These rows carry the table name in Attr instead of COUNT, so the delete at the top does not
    // reach them.
    db->ExecuteCommand(L"DELETE FROM Info WHERE Attr='AppRaw'");
    db->ExecuteCommand(L"DELETE FROM Info WHERE Attr='UserRaw'");
}

void Phdata::addCountRow(const _bstr_t& tableName, table::ITable* table)
{
    // A negative count gives no row, while an empty table is recorded with 0.
    const int rows = table->getRowCount(false);
    if (rows < 0)
        return;
    info_->addAddField(_bstr_t(L"Attr"), _bstr_t(L"COUNT"));
    info_->addAddField(_bstr_t(L"Value"), tableName);
    info_->addAddIntField(_bstr_t(L"Count"), rows);
    info_->writeAddRow();
}

} // namespace zl::abap::rfcdata
