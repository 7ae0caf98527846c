// Reading and writing rows of DbSqliteConnection through a record set. Each
// read and each batch of inserts keeps its statement, its position and (outside
// a transaction) an SQLite connection of its own in the record set's SQL state.
#include "DbSqliteConnection.h"

#include "IRecSet.h"
#include "SqlRecSetData.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <charconv>
#include <cstdint>
#include <fmt/xchar.h>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <system_error>

namespace zl::abap::table {

using sqlite3xt::Sqlite3DbConnection;

namespace {

// Fetch states of a read.
constexpr int kNotFetched = 0;
// The read ended, failed or has no statement. stepRead does not step again from here; restartRead
// or reinitRead has to set kNotFetched first.
constexpr int kNoRow = 1;
// The statement stands on a row, the one state in which currentValue lets column values be read.
constexpr int kOnRow = 2;

// Inside a transaction an insert batch is committed and begun again this often.
constexpr int kRowsPerTransactionCommit = 10000;

std::wstring text(const _bstr_t& value) { return util::toWStringOrEmpty(value); }

// Entry check of the public row methods: a missing record set or one without SQL state ends in an
// exception that names the operation.
SqlRecSetData& stateOf(IRecSet* recordSet, const wchar_t* operation)
{
    if (!recordSet || !recordSet->sqlData())
        throw util::TableException(std::wstring(operation) + L". the record set has no SQL state");
    return *recordSet->sqlData();
}

std::wstring sqliteError(sqlite3* db) { return util::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"); }

// Binds a text up to its first NUL; SQLite keeps its own copy. A null text binds NULL.
int bindText(sqlite3_stmt* statement, int position, const _bstr_t& value)
{
    if (!value)
        return sqlite3_bind_null(statement, position);
    // Without a NUL, find returns npos and substr keeps the whole text.
    std::wstring_view view = value.view();
    view = view.substr(0, view.find(L'\0'));
    const std::string utf8 = util::toUtf8(view);
    // SQLITE_TRANSIENT is needed because `utf8` is destroyed on return, before the statement is
    // stepped.
    return sqlite3_bind_text64(statement, position, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The shortest text that reads back as the same double.
std::string shortestText(double value)
{
    char buffer[64];
    // to_chars without a precision gives the shortest round-trip form, so 0.1 becomes "0.1" and
    // not a long run of digits. It writes no terminator; `end` marks the length.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        return fmt::format("{}", value);
    return std::string(buffer, end);
}

// sqlite3_prepare_v2 of a wide text; false when it does not prepare. On failure
// `stoppedAt` gets the part of the text where the parser stopped.
bool prepare(sqlite3* db, const _bstr_t& sql, sqlite3_stmt*& statement, std::wstring* stoppedAt = nullptr)
{
    const std::string utf8 = util::toUtf8(sql);
    const char* tail = nullptr;
    // The length includes the terminating NUL, which spares SQLite a copy of the text. Blank or
    // comment-only text also returns SQLITE_OK but leaves `statement` null, so a caller that needs
    // a statement has to check both.
    if (sqlite3_prepare_v2(db, utf8.c_str(), static_cast<int>(utf8.size()) + 1, &statement, &tail) == SQLITE_OK)
        return true;
    sqlite3_finalize(statement);
    statement = nullptr;
    if (stoppedAt) {
        // The offset counts bytes of the UTF-8 text and is -1 when the error has no position. Then
        // the parser's tail is used, and without that the end of the text, which yields an empty
        // remainder.
        const int offset = sqlite3_error_offset(db);
        const std::size_t from = offset >= 0 ? static_cast<std::size_t>(offset)
                                 : tail      ? static_cast<std::size_t>(tail - utf8.c_str())
                                             : utf8.size();
        *stoppedAt = util::fromUtf8(std::string_view(utf8).substr(std::min(from, utf8.size())));
    }
    return false;
}

// Appends the second value of every row (the column names of PRAGMA table_info).
int collectSecondColumn(void* context, int count, char** values, char** /*names*/) noexcept
{
    // An exception must not pass through the C code of sqlite3_exec. Returning 1 instead makes it
    // stop and report SQLITE_ABORT to checkColsAreSame.
    try {
        if (count > 1)
            static_cast<std::vector<std::wstring>*>(context)->push_back(util::fromUtf8(values[1] ? values[1] : ""));
        return 0;
    } catch (...) {
        return 1;
    }
}

} // namespace

// Short name of a primary result code for messages.
const wchar_t* resultCodeName(int code)
{
    // The position in the table is the code, from 0 for OK to 26 for NOTADB, so 5 gives BUSY and
    // the order must not change. Extended codes such as 261 fall through to UNKNOWN.
    static constexpr const wchar_t* kNames[] = {
        L"OK",       L"ERROR",     L"INTERNAL", L"PERM",   L"ABORT",    L"BUSY",     L"LOCKED",
        L"NOMEM",    L"READONLY",  L"INTERRUPT", L"IOERR", L"CORRUPT",  L"NOTFOUND", L"FULL",
        L"CANTOPEN", L"PROTOCOL",  L"EMPTY",    L"SCHEMA", L"TOOBIG",   L"CONSTRAINT", L"MISMATCH",
        L"MISUSE",   L"NOLFS",     L"AUTH",     L"FORMAT", L"RANGE",    L"NOTADB"};
    if (code >= 0 && code < static_cast<int>(std::size(kNames)))
        return kNames[code];
    if (code == SQLITE_ROW)
        return L"ROW";
    if (code == SQLITE_DONE)
        return L"DONE";
    return L"UNKNOWN";
}

// Ends whatever the record set was doing and returns the connection for its next statement: the
// shared one inside a transaction, otherwise a new one with its own BEGIN.
sqlite3* DbSqliteConnection::rowConnection(SqlRecSetData& data, const wchar_t* label)
{
    // The statement goes first, because SQLite does not fully close a connection that still has
    // unfinalized statements. The pointer is cleared so that it cannot be finalized twice.
    sqlite3_finalize(data.statement);
    data.statement = nullptr;
    data.ownConnection.reset(); // commits a batch it began
    if (transaction_)
        return transaction_->getSqliteDb();
    auto own = newConnection(label);
    own->localCommand("BEGIN", text(dbName_));
    own->setInTransaction(true);
    // Stored only after BEGIN has succeeded, so the state never holds a connection whose
    // transaction did not start.
    data.ownConnection = std::move(own);
    return data.ownConnection->getSqliteDb();
}

// Moves a read one row on and records the outcome in fetchState. Returns SQLITE_ROW or SQLITE_DONE
// and throws on anything else. The row position is left to the callers, since the first fetch
// lands on row 0 without moving it.
static int stepRead(SqlRecSetData& data, const _bstr_t& dbName)
{
    // A statement stepped past its end would start over; an ended read stays ended.
    if (!data.statement || data.fetchState == kNoRow) {
        data.fetchState = kNoRow;
        return SQLITE_DONE;
    }
    const int rc = sqlite3_step(data.statement);
    if (rc == SQLITE_ROW) {
        data.fetchState = kOnRow;
        return rc;
    }
    // Set before the throw below, so a read that failed also counts as ended afterwards.
    data.fetchState = kNoRow;
    if (rc == SQLITE_DONE)
        return rc;
    throw util::TableException(L"Error in SQL step while reading. db=" + text(dbName) + L" table=" +
                               text(data.tableName) + L" err=" +
                               sqliteError(sqlite3_db_handle(data.statement)));
}

// Performs the delayed first step once; in the other two states it does nothing. The delay leaves
// room to bind parameters between initRead and the first access.
static void fetchFirst(SqlRecSetData& data, const _bstr_t& dbName)
{
    if (data.fetchState == kNotFetched)
        stepRead(data, dbName);
}

// Prepares a read and returns 0, or E_FAIL when the text does not prepare or holds no statement.
// Only an empty `fields` list makes it fetch at once, to describe the columns; with null or a
// filled list the first row waits for fetchFirst.
int DbSqliteConnection::initRead(IRecSet* recordSet, const _bstr_t& table, IFieldList* fields, const _bstr_t& sql)
{
    SqlRecSetData& data = stateOf(recordSet, L"initRead");
    data.tableName = table;
    // Kept because reinitRead prepares the same text again to go back to the start.
    data.sqlText = sql;
    sqlite3* db = rowConnection(data, L"initRd");
    if (!prepare(db, sql, data.statement) || !data.statement)
        return E_FAIL;
    data.columnCount = sqlite3_column_count(data.statement);
    data.fetchState = kNotFetched;
    data.readPosition = 0;
    if (!fields || !fields->empty())
        return 0;

    // SQLite knows a value's type only on a current row. The row stays current with position 0, so
    // the first value read afterwards still sees it.
    stepRead(data, dbName_);
    for (int i = 0; i < data.columnCount; ++i) {
        auto field = std::make_unique<IField>();
        field->name = _bstr_t(sqlite3_column_name(data.statement, i));
        field->index = i;
        // With an empty result all columns count as NULL and end up as nvarchar 255, as do text,
        // blob and NULL values of a first row.
        const int type = data.fetchState == kOnRow ? sqlite3_column_type(data.statement, i) : SQLITE_NULL;
        if (type == SQLITE_INTEGER) {
            field->sqlType = L"int";
            field->width = 4;
        } else if (type == SQLITE_FLOAT) {
            field->sqlType = L"float";
            field->width = 8;
        } else {
            field->sqlType = L"nvarchar";
            field->width = 255;
        }
        fields->push_back(field.release());
    }
    return 0;
}

// Brings a prepared read back to its start with no parameter values, ready for new ones. `detail`
// is appended to the error texts.
static void restartRead(SqlRecSetData& data, const std::wstring& detail)
{
    const std::wstring table = text(data.tableName);
    if (!data.statement)
        throw util::TableException(L"bindReadParam. empty pStmt. table=" + table + detail);
    // Binding to a statement that has been stepped but not reset is an error, so the reset comes
    // first. It returns the error of the last step again, so a read that failed while stepping
    // throws here.
    if (sqlite3_reset(data.statement) != SQLITE_OK)
        throw util::TableException(L"bindReadParam. reset failed. table=" + table + detail);
    // A reset alone keeps the old values; a parameter not bound again would silently reuse its
    // last one.
    if (sqlite3_clear_bindings(data.statement) != SQLITE_OK)
        throw util::TableException(L"bindReadParam. clear failed. table=" + table + detail);
    data.fetchState = kNotFetched;
    data.readPosition = 0;
}

// Parameter numbers start at 1 in SQLite, unlike the column indexes of the value getters.
void DbSqliteConnection::bindReadParam(IRecSet* recordSet, int value)
{
    SqlRecSetData& data = stateOf(recordSet, L"bindReadParam");
    restartRead(data, {});
    if (sqlite3_bind_int64(data.statement, 1, value) != SQLITE_OK)
        throw util::TableException(L"bindReadParam. bind1 failed. table=" + text(data.tableName));
}

void DbSqliteConnection::bindReadParam(IRecSet* recordSet, int first, int second)
{
    SqlRecSetData& data = stateOf(recordSet, L"bindReadParam");
    restartRead(data, {});
    const std::wstring table = text(data.tableName);
    if (const int rc = sqlite3_bind_int64(data.statement, 1, first); rc != SQLITE_OK)
        throw util::TableException(L"bindReadParam. bind1 failed. table=" + table + L" " + resultCodeName(rc));
    if (const int rc = sqlite3_bind_int64(data.statement, 2, second); rc != SQLITE_OK)
        throw util::TableException(L"bindReadParam. bind2 failed. table=" + table + L" " + resultCodeName(rc));
}

void DbSqliteConnection::bindReadParam(IRecSet* recordSet, const _bstr_t& first, const _bstr_t& second)
{
    SqlRecSetData& data = stateOf(recordSet, L"bindReadParam");
    const std::wstring table = text(data.tableName);
    // Checked ahead of restartRead, whose own message would carry only the first value.
    if (!data.statement)
        throw util::TableException(L"bindReadParam. empty pStmt. table=" + table + L" values=" + text(first) +
                                   L" -- " + text(second));
    restartRead(data, L" value=" + text(first));
    if (bindText(data.statement, 1, first) != SQLITE_OK)
        throw util::TableException(L"bindReadParam. bind1 failed. table=" + table + L" value=" + text(first));
    // An empty second text is not bound and stays NULL after the clearing. This also lets
    // statements with a single parameter use this overload, since binding number 2 there would
    // fail.
    if (second.length() != 0 && bindText(data.statement, 2, second) != SQLITE_OK)
        throw util::TableException(L"bindReadParam. bind2 failed. table=" + table + L" value=" + text(second));
}

// Fetches row 0 if nothing was read yet; a read that has moved on goes back through MoveTo, which
// runs the query again.
void DbSqliteConnection::moveFirst(IRecSet* recordSet)
{
    SqlRecSetData& data = stateOf(recordSet, L"moveFirst");
    fetchFirst(data, dbName_);
    if (data.readPosition != 0)
        MoveTo(recordSet, 0);
}

int DbSqliteConnection::moveNext(IRecSet* recordSet)
{
    SqlRecSetData& data = stateOf(recordSet, L"moveNext");
    const int rc = stepRead(data, dbName_);
    // Counts the step past the last row too. After three rows the position is 3, so MoveTo for row
    // 2 runs the query again instead of staying at the end.
    ++data.readPosition;
    return rc;
}

// Goes back to row 0 by preparing and running the stored text anew, since SQLite statements only
// step forward. Outside a transaction this also replaces the record set's own connection.
void DbSqliteConnection::reinitRead(SqlRecSetData& data)
{
    sqlite3* db = rowConnection(data, L"initRd");
    // Until the new statement has been accepted the read counts as ended, also when the check
    // below throws.
    data.fetchState = kNoRow;
    const bool prepared = prepare(db, data.sqlText, data.statement);
    // A failed prepare leaves a null statement, for which SQLite reports 0 columns, so it is
    // caught here for a read that had columns.
    if (sqlite3_column_count(data.statement) != data.columnCount)
        throw util::TableException(L"reinitRead. cols differ! db=" + text(dbName_));
    if (prepared) {
        data.fetchState = kNotFetched;
        data.readPosition = 0;
        stepRead(data, dbName_);
    }
}

// Makes the zero-based `row` current. Forward moves step there; from position 5 to row 2 the query
// is run again and then stepped twice.
void DbSqliteConnection::MoveTo(IRecSet* recordSet, int row)
{
    SqlRecSetData& data = stateOf(recordSet, L"MoveTo");
    fetchFirst(data, dbName_);
    if (row < data.readPosition)
        reinitRead(data);
    // After a successful rerun the position is 0, so a negative row ends up here.
    if (row < data.readPosition)
        throw util::TableException(L"DbSqliteConnection::MoveTo not impl.");
    for (int steps = row - data.readPosition; steps > 0; --steps) {
        // A target past the end is no error. With three rows, MoveTo 10 from row 0 stops at
        // position 2, and isEof then returns true.
        if (stepRead(data, dbName_) != SQLITE_ROW)
            break;
        ++data.readPosition;
    }
}

// Works right after the open as well: the first row is fetched to find out, so an empty result is
// at its end at once.
bool DbSqliteConnection::isEof(IRecSet* recordSet)
{
    SqlRecSetData& data = stateOf(recordSet, L"isEof");
    fetchFirst(data, dbName_);
    return data.fetchState != kOnRow;
}

// The statement of a read whose column count is still the stored one; null
// when there is no value at `index` of a current row. The first row is current
// right after the open: a value asked for before anything else fetches it.
static sqlite3_stmt* currentValue(IRecSet* recordSet, int index, const wchar_t* operation,
                                  const wchar_t* colsDiffer, const _bstr_t& dbName)
{
    SqlRecSetData& data = stateOf(recordSet, operation);
    fetchFirst(data, dbName);
    // SQLite prepares a statement again by itself when the schema changed, which can alter the
    // columns of a `SELECT *`. Indexes taken from the old layout would then hit other columns.
    const int columns = sqlite3_column_count(data.statement);
    if (columns != data.columnCount)
        throw util::TableException(colsDiffer + text(dbName));
    if (data.fetchState != kOnRow || index < 0 || index >= columns)
        return nullptr;
    return data.statement;
}

// Returns the value as text. No current row, an index out of range and a stored NULL all give an
// empty text.
_bstr_t DbSqliteConnection::getFieldValue(IRecSet* recordSet, const _bstr_t& /*name*/, int index)
{
    sqlite3_stmt* statement =
        currentValue(recordSet, index, L"getFieldValue", L"getFieldValue. cols differ. db=", dbName_);
    const auto* value = statement ? sqlite3_column_text(statement, index) : nullptr;
    if (!value)
        return _bstr_t(L"");
    // Has to follow sqlite3_column_text, which may convert the value; only then is this the length
    // of the UTF-8 text.
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
    return _bstr_t(util::fromUtf8(std::string_view(reinterpret_cast<const char*>(value), bytes)).c_str());
}

// Gives 0 without a value, just as for a stored 0 or NULL; isEof tells an ended read apart. Larger
// integers are cut to their low 32 bits, which getInt64FieldValue avoids.
int DbSqliteConnection::getIntFieldValue(IRecSet* recordSet, const _bstr_t& /*name*/, int index)
{
    sqlite3_stmt* statement =
        currentValue(recordSet, index, L"getIntFieldValue", L"getIntFieldValue. cols differ.db=", dbName_);
    return statement ? sqlite3_column_int(statement, index) : 0;
}

std::int64_t DbSqliteConnection::getInt64FieldValue(IRecSet* recordSet, const _bstr_t& /*name*/, int index)
{
    sqlite3_stmt* statement =
        currentValue(recordSet, index, L"getInt64FieldValue", L"getInt64FieldValue. cols differ.db=", dbName_);
    return statement ? sqlite3_column_int64(statement, index) : 0;
}

// SQLite converts text to a number here, so values bound as text by addAddFloatField read back as
// doubles.
double DbSqliteConnection::getFloatFieldValue(IRecSet* recordSet, const _bstr_t& /*name*/, int index)
{
    sqlite3_stmt* statement =
        currentValue(recordSet, index, L"getFloatFieldValue", L"getFloatFieldValue. cols differ.db=", dbName_);
    return statement ? sqlite3_column_double(statement, index) : 0.0;
}

// Throws unless the table has as many columns as `fields` and each field name occurs among them,
// with letter case respected. The order of the columns is not compared.
static void checkColsAreSame(sqlite3* db, const _bstr_t& table, const IFieldList& fields, const _bstr_t& dbName)
{
    const std::string pragma = "PRAGMA table_info( " + util::toUtf8(table) + " );";
    std::vector<std::wstring> names;
    char* error = nullptr;
    if (sqlite3_exec(db, pragma.c_str(), collectSecondColumn, &names, &error) != SQLITE_OK) {
        const std::wstring errorText = util::fromUtf8(error ? error : sqlite3_errmsg(db));
        // sqlite3_exec allocates the message, so it is freed here once its text has been copied.
        sqlite3_free(error);
        throw util::TableException(fmt::format(L"checkColsAreSame: err={}. cmd={}. db={}. tbl={}.", errorText,
                                               util::fromUtf8(pragma), text(dbName), text(table)));
    }
    // A column named ROWID is left out of the comparison: a table with A, B and ROWID matches the
    // fields A and B. The NULL that initAdd can append then supplies the third value.
    if (const auto rowid = std::find(names.begin(), names.end(), L"ROWID"); rowid != names.end())
        names.erase(rowid);
    bool same = names.size() == fields.size();
    for (std::size_t i = 0; same && i < fields.size(); ++i)
        same = std::find(names.begin(), names.end(), text(fields[i]->name)) != names.end();
    if (!same)
        throw util::TableException(fmt::format(L"Columns being written do not match existing table. db={}. table={}.",
                                               text(dbName), text(table)));
}

// Starts a batch of inserts: creates the table or checks its columns, then prepares one statement
// that the addAdd methods bind and writeAddRow runs for each row.
void DbSqliteConnection::initAdd(IRecSet* recordSet, const _bstr_t& table, const _bstr_t& createSql,
                                 IFieldList* fields, bool replace, bool appendNull)
{
    SqlRecSetData& data = stateOf(recordSet, L"initAdd");
    const IFieldList noFields;
    const IFieldList& columns = fields ? *fields : noFields;

    const bool exists = TableExists(table, nullptr);
    // Counted per batch, since writeAddRow derives its commit interval from it.
    data.insertCount = 0;
    sqlite3* db = rowConnection(data, L"initAdd");
    if (!exists)
        ExecuteCommand(createSql);
    else
        checkColsAreSame(db, table, columns, dbName_);

    data.tableName = table;
    data.fields.clear();
    data.fields.assign(columns);

    // One placeholder per field: two fields with appendNull give " ? , ? , NULL ". The statement
    // names no columns, so the values go to the table's columns by position.
    std::wstring values;
    for (std::size_t i = 0; i < columns.size(); ++i)
        values += i == 0 ? L" ? " : L", ? ";
    if (appendNull)
        values += columns.empty() ? L" NULL " : L", NULL ";
    // With REPLACE, an existing row that has the same unique key is deleted before the new one
    // goes in.
    const _bstr_t sql = (std::wstring(replace ? L"REPLACE INTO " : L"INSERT INTO ") + text(table) + L" VALUES (" +
                         values + L");")
                            .c_str();
    std::wstring stoppedAt;
    if (!prepare(db, sql, data.statement, &stoppedAt))
        throw util::TableException(L"Err in SQL statement: " + text(sql) + L" -- " + stoppedAt + L" db=" +
                                   text(dbName_) + L" table=" + text(table));
}

// The insert statement of a batch, refusing a record set without one.
static sqlite3_stmt* insertStatement(SqlRecSetData& data, const std::wstring& failure)
{
    if (!data.statement)
        throw util::TableException(failure + L" (no insert prepared)");
    return data.statement;
}

// Binds one value of the row being built; `index` counts from 0 and becomes SQLite's parameter
// number from 1. A field left out of a row is written as NULL, because writeAddRow clears the
// bindings.
void DbSqliteConnection::addAddIntField(IRecSet* recordSet, const _bstr_t& /*name*/, int index, int value)
{
    SqlRecSetData& data = stateOf(recordSet, L"addAddIntField");
    const std::wstring failure =
        L"addAddIntField. Error in bind SQL. db=" + text(dbName_) + L" table=" + text(data.tableName);
    if (sqlite3_bind_int64(insertStatement(data, failure), index + 1, value) != SQLITE_OK)
        throw util::TableException(failure);
}

void DbSqliteConnection::addAddInt64Field(IRecSet* recordSet, const _bstr_t& /*name*/, int index,
                                          std::int64_t value)
{
    SqlRecSetData& data = stateOf(recordSet, L"addAddInt64Field");
    const std::wstring failure =
        L"addAddInt64Field. Error in bind SQL. db=" + text(dbName_) + L" table=" + text(data.tableName);
    if (sqlite3_bind_int64(insertStatement(data, failure), index + 1, value) != SQLITE_OK)
        throw util::TableException(failure);
}

void DbSqliteConnection::addAddFloatField(IRecSet* recordSet, const _bstr_t& /*name*/, int index, double value)
{
    SqlRecSetData& data = stateOf(recordSet, L"addAddFloatField");
    const std::wstring failure = L"Error in bind SQL. " + text(dbName_) + L" table=" + text(data.tableName);
    // The number is bound as text, so a text column keeps the short form "0.1", while a column
    // with numeric affinity converts it back to the same double.
    const std::string number = shortestText(value);
    if (bindText(insertStatement(data, failure), index + 1, _bstr_t(number.c_str())) != SQLITE_OK)
        throw util::TableException(failure);
}

// A null value is stored as NULL, an empty text as an empty string.
void DbSqliteConnection::addAddField(IRecSet* recordSet, const _bstr_t& /*name*/, int index, const _bstr_t& value,
                                     const _bstr_t& /*second*/, int /*flags*/)
{
    SqlRecSetData& data = stateOf(recordSet, L"addAddField");
    const std::wstring failure = L"Error in bind SQL. " + text(dbName_) + L" table=" + text(data.tableName);
    if (bindText(insertStatement(data, failure), index + 1, value) != SQLITE_OK)
        throw util::TableException(failure);
}

// Writes the bound row, readies the statement for the next one and returns the new rowid.
int DbSqliteConnection::writeAddRow(IRecSet* recordSet)
{
    SqlRecSetData& data = stateOf(recordSet, L"writeAddRow");
    const std::wstring where = text(dbName_) + L" table=" + text(data.tableName);
    sqlite3_stmt* statement = insertStatement(data, L"Error in SQL step in writeRow. " + where);
    const int rc = sqlite3_step(statement);
    // BUSY means another connection holds the file, LOCKED a conflict inside the same connection
    // or a shared cache; the texts keep the two apart.
    if (rc == SQLITE_BUSY)
        throw util::TableException(L"DB file locked error in SQL step in writeRow. " + where);
    if (rc == SQLITE_LOCKED)
        throw util::TableException(L"DB table locked error in SQL step in writeRow. " + where);
    if (rc != SQLITE_DONE)
        throw util::TableException(L"Error in SQL step in writeRow. " + where);

    // Without clearing, a field not bound for the next row would repeat this row's value. The
    // reset below allows binding again and ends the insert, which must not be pending when COMMIT
    // runs.
    if (sqlite3_clear_bindings(statement) != SQLITE_OK)
        throw util::TableException(L"Error in SQL clear_bindings. " + where);
    if (sqlite3_reset(statement) != SQLITE_OK)
        throw util::TableException(L"Error in SQL reset. " + where);
    ++data.insertCount;
    // Applies only to the shared transaction, after rows 10000, 20000 and so on. With
    // allOrNothing_ set nothing is committed midway, so the rows can still be rolled back
    // together.
    if (data.insertCount % kRowsPerTransactionCommit == 0 && transaction_ && !allOrNothing_) {
        ExecuteCommand(L"COMMIT");
        ExecuteCommand(L"BEGIN");
    }
    // The connection the insert runs on, even when the transaction has ended meanwhile.
    const sqlite3_int64 rowid = sqlite3_last_insert_rowid(sqlite3_db_handle(statement));
    // Keeps the low 32 bits: rowid 4294967297 returns 1, and 3000000000 comes back negative.
    return static_cast<int>(static_cast<std::uint32_t>(rowid));
}

// Makes the rows so far permanent when the batch runs on its own connection. The prepared insert
// stays valid, so more rows can follow without a new initAdd.
void DbSqliteConnection::commitAdd(IRecSet* recordSet)
{
    SqlRecSetData& data = stateOf(recordSet, L"commit");
    Sqlite3DbConnection* own = data.ownConnection.get();
    if (!own || !own->inTransaction())
        return; // the rows belong to the transaction of this connection object, or to none
    const std::wstring description = text(dbName_) + L" table=" + text(data.tableName);
    own->localCommand("COMMIT", description); // a failure keeps the transaction for a later try
    // Cleared before the next BEGIN, so that if it fails, the connection is not taken to have an
    // open transaction.
    own->setInTransaction(false);
    // The batch goes on in a transaction of its own, committed by the next commit or the release.
    own->localCommand("BEGIN", description);
    own->setInTransaction(true);
}

} // namespace zl::abap::table
