/*
 * Exercises Statement against an in-memory SQLite database: binding, stepping, typed reads, re-use
 * after reset, and the errors of each stage. Each test starts with an empty one-column table T,
 * usually fills it through one Statement and reads it back through another or through Db::exec.
 * Failures show up in three ways, as returned std::expected errors, as exceptions and as log
 * lines, and the tests check which operation uses which.
 */
#include "sqlite3xt/testing/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;

namespace {
class StatementTest : public SqliteTest {
protected:
    void SetUp() override
    {
        db = openMemoryDb();
        // V has no declared type, so SQLite applies no conversion and a value keeps the storage
        // class it was bound with. A TEXT column would turn -42 into '-42' and spoil the type
        // checks.
        ASSERT_TRUE(db->exec("CREATE TABLE T (V);"));
    }
    // Stores `value` through bindVariant and reads it back with getColumn.
    SqliteVariant roundTrip(const SqliteVariant& value)
    {
        // Leaves the new value as the only row, so the SELECT below and typeOfStored read exactly
        // that one, however often a test calls this.
        EXPECT_TRUE(db->exec("DELETE FROM T;"));
        Statement insert(*db, SqlStatement("INSERT INTO T VALUES (?)"), log.logger);
        // EXPECT rather than ASSERT, because the fatal macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(insert.bindVariant(1, value));
        EXPECT_TRUE(insert.execute());
        Statement select(*db, SqlStatement("SELECT V FROM T"), log.logger);
        EXPECT_EQ(select.step(), SQLITE_ROW);
        return select.getColumn(0);
    }
    // Looks at the first row only; at() throws instead of reading out of bounds when T is empty.
    std::string typeOfStored() { return db->exec("SELECT typeof(V) FROM T;")->rows.at(0).at(0); }

    std::unique_ptr<Db> db;
};

// A read and the SqliteException text it must throw.
using ThrowingRead = std::pair<std::function<void()>, std::string_view>;

// Runs every read even after one has failed, so a single run reports all mismatches. An exception
// of another type is not caught here.
void expectSqliteExceptions(std::span<const ThrowingRead> reads)
{
    for (const auto& [read, message] : reads) {
        try {
            read();
            ADD_FAILURE() << "expected SqliteException: " << message;
        } catch (const SqliteException& e) {
            EXPECT_EQ(std::string_view(e.what()), message);
        }
    }
}

// Takes the length from the view, so NUL bytes inside the text are kept.
std::vector<std::byte> bytes(std::string_view text)
{
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}
} // namespace

TEST_F(StatementTest, EveryVariantAlternativeRoundTrips)
{
    // The blob's view is given its length of 3 because it begins with a NUL; built from the bare
    // literal it would be empty.
    const std::pair<SqliteVariant, std::string_view> cases[] = {
        {int64_t{-42}, "integer"},
        {int64_t{INT64_MAX}, "integer"},
        {2.5, "real"},
        {std::string("grüße"), "text"},
        {std::string(), "text"},
        {nullptr, "null"},
        {bytes(std::string_view("\0\1\xFF", 3)), "blob"},
        {std::vector<std::byte>{}, "blob"}, // empty, not NULL
    };
    for (const auto& [value, type] : cases) {
        SCOPED_TRACE(std::string(type));
        EXPECT_EQ(roundTrip(value), value);
        // Complements the value comparison by asking SQLite itself for the storage class, which
        // tells empty text, an empty blob and NULL apart.
        EXPECT_EQ(typeOfStored(), type);
    }
}

TEST_F(StatementTest, BindColumnOfCopiesEveryTypeAsItIs)
{
    const SqliteVariant values[] = {int64_t{-42}, 2.5, std::string("grüße"), std::string(), nullptr,
                                    bytes(std::string_view("\0\1\xFF", 3)), std::vector<std::byte>{}};
    Statement fill(*db, SqlStatement("INSERT INTO T VALUES (?)"), log.logger);
    for (const auto& value : values) {
        ASSERT_TRUE(fill.bindVariant(1, value));
        ASSERT_TRUE(fill.execute());
    }
    ASSERT_TRUE(db->exec("CREATE TABLE U (V);"));
    // Reading in rowid order makes U receive the values in the order T did, so equal rowids in the
    // two tables pair a value with its copy.
    Statement select(*db, SqlStatement("SELECT V FROM T ORDER BY rowid"), log.logger);
    Statement copy(*db, SqlStatement("INSERT INTO U VALUES (?)"), log.logger);
    while (select.step() == SQLITE_ROW) {
        ASSERT_TRUE(copy.bindColumnOf(1, select, 0));
        ASSERT_TRUE(copy.execute());
    }
    // IS rather than =, because NULL = NULL is not true in SQL and the null row would drop out of
    // the count. All seven pairs must match.
    const auto same = db->exec("SELECT count(*) FROM T JOIN U ON T.rowid = U.rowid "
                               "WHERE typeof(T.V) = typeof(U.V) AND T.V IS U.V;");
    EXPECT_EQ(same->rows.at(0).at(0), std::to_string(std::size(values)));
    // select has one result column, so source index 1 is out of range and throws instead of
    // returning an error.
    EXPECT_THROW((void)copy.bindColumnOf(1, select, 1), SqliteException);
}

TEST_F(StatementTest, TextViewWithoutDataBindsNull)
{
    EXPECT_EQ(roundTrip(std::string()), SqliteVariant(std::string()));
    Statement insert(*db, SqlStatement("INSERT INTO T VALUES (?)"), log.logger);
    // A default view has a null data pointer and is stored as NULL, whereas the empty std::string
    // above has data and stays empty text.
    ASSERT_TRUE(insert.bind(1, std::string_view{}));
    ASSERT_TRUE(insert.execute());
    EXPECT_EQ(db->exec("SELECT count(*) FROM T WHERE V IS NULL;")->rows[0][0], "1");
}

TEST_F(StatementTest, EmbeddedNulKeptByStringGetterOnly)
{
    Statement insert(*db, SqlStatement("INSERT INTO T VALUES (?)"), log.logger);
    // The explicit length of 5 carries the NUL and the "cd" after it into the binding.
    ASSERT_TRUE(insert.bind(1, std::string_view("ab\0cd", 5)));
    ASSERT_TRUE(insert.execute());
    Statement select(*db, SqlStatement("SELECT V FROM T"), log.logger);
    ASSERT_EQ(select.step(), SQLITE_ROW);
    // getColumn ends the text at the first NUL and gives "ab"; getColumnString returns all 5
    // bytes.
    EXPECT_EQ(select.getColumn(0), SqliteVariant(std::string("ab")));
    EXPECT_EQ(select.getColumnString(0), std::string("ab\0cd", 5));
}

TEST_F(StatementTest, TypedGettersAcceptNullAndRefuseOtherTypes)
{
    // One literal per storage class; X'41' is a blob holding the single byte of the letter A,
    // which is how the BLOB message below shows it.
    Statement select(*db, SqlStatement("SELECT NULL, 7, 1.5, 'txt', X'41'"), log.logger);
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_EQ(select.getColumnInt64(0), std::nullopt);
    EXPECT_EQ(select.getColumnString(0), std::nullopt);
    EXPECT_EQ(select.getColumnInt64(1), 7);
    EXPECT_EQ(select.getColumnString(3), "txt");

    // The column number in the message is the zero-based index: 1.5 is the third value but is
    // reported as column 2.
    const ThrowingRead mismatches[] = {
        {[&] { (void)select.getColumnInt64(2); }, "Value '1.5' in the 2. column is of type REAL"},
        {[&] { (void)select.getColumnInt64(3); }, "Value 'txt' in the 3. column is of type TEXT"},
        {[&] { (void)select.getColumnString(1); }, "Value '7' in the 1. column is of type INTEGER"},
        {[&] { (void)select.getColumnString(4); }, "Value 'A' in the 4. column is of type BLOB"},
    };
    expectSqliteExceptions(mismatches);
}

TEST_F(StatementTest, ColumnIndexOutsideTheResultThrows)
{
    // Holds no SQL, so it has no result columns and even index 0 is invalid.
    Statement unprepared(*db, log.logger);
    Statement select(*db, SqlStatement("SELECT 1 AS one, 2"), log.logger);
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_EQ(select.getColumnCount(), 2);
    EXPECT_EQ(select.getColumnName(0), "one");

    // Value getters and getColumnName report a bad index with different texts, and both treat an
    // unprepared statement like an index past the end.
    const ThrowingRead misuses[] = {
        {[&] { (void)select.getColumn(-1); }, "Invalid column index '-1'"},
        {[&] { (void)select.getColumn(2); }, "Invalid column index '2'"},
        {[&] { (void)select.getColumnInt64(2); }, "Invalid column index '2'"},
        {[&] { (void)select.getColumnString(-1); }, "Invalid column index '-1'"},
        {[&] { (void)unprepared.getColumn(0); }, "Invalid column index '0'"},
        {[&] { (void)select.getColumnName(2); }, "Failed to get column name for index 2"},
        {[&] { (void)unprepared.getColumnName(0); }, "Failed to get column name for index 0"},
    };
    expectSqliteExceptions(misuses);
    EXPECT_EQ(columnTypeName(SQLITE_FLOAT), "REAL");
    // SQLite's column type codes run from 1 to 5, so 0 matches none and takes the fallback name.
    EXPECT_EQ(columnTypeName(0), "UNKNOWN");
}

TEST_F(StatementTest, PrepareFailureThrowsAndLogs)
{
    try {
        // Preparing in the constructor reports failure by throwing, as there is no return value to
        // carry it; prepare() further down returns the error instead.
        Statement broken(*db, SqlStatement("SELEKT 1"), log.logger);
        FAIL() << "expected SqliteException";
    } catch (const SqliteException& e) {
        EXPECT_STREQ(e.what(), "Failed to prepare statement: near \"SELEKT\": syntax error");
    }
    EXPECT_TRUE(log.contains("error|Failed to prepare statement: near \"SELEKT\": syntax error"));

    Statement later(*db, log.logger);
    // The state before anything has been prepared is SQLITE_DONE, not SQLITE_OK.
    EXPECT_EQ(later.lastResultCode(), SQLITE_DONE);
    auto prepared = later.prepare(SqlStatement("SELECT * FROM MISSING"));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code, SQLITE_ERROR);
    EXPECT_EQ(later.lastResultCode(), SQLITE_ERROR);
}

TEST_F(StatementTest, PrepareKeepsTheFirstText)
{
    Statement statement(*db, log.logger);
    ASSERT_TRUE(statement.prepare(SqlStatement("SELECT 'first'")));
    EXPECT_EQ(statement.lastResultCode(), SQLITE_OK);
    // A second prepare on a prepared statement reports success but leaves the first text in place,
    // so a Statement cannot be re-used for other SQL this way.
    ASSERT_TRUE(statement.prepare(SqlStatement("SELECT 'second'")));
    ASSERT_EQ(statement.step(), SQLITE_ROW);
    EXPECT_EQ(statement.getColumnString(0), "first");
}

TEST_F(StatementTest, ExecuteResetsForTheNextBindings)
{
    Statement insert(*db, SqlStatement("INSERT INTO T VALUES (?)"), log.logger);
    for (int64_t value : {1, 2, 3}) {
        // SQLite refuses to bind on a statement that has been stepped and not reset, so the second
        // pass works only because execute resets. That is also why the last code is SQLITE_OK and
        // not SQLITE_DONE.
        ASSERT_TRUE(insert.bind(1, value));
        ASSERT_TRUE(insert.execute());
        EXPECT_EQ(insert.lastResultCode(), SQLITE_OK);
    }
    EXPECT_EQ(db->exec("SELECT group_concat(V) FROM T;")->rows[0][0], "1,2,3");
}

TEST_F(StatementTest, StepReadsRowsThenDone)
{
    ASSERT_TRUE(db->exec("INSERT INTO T VALUES (1), (2);"));
    Statement select(*db, SqlStatement("SELECT V FROM T ORDER BY V"), log.logger);
    std::vector<int64_t> seen;
    while (select.step() == SQLITE_ROW)
        seen.push_back(*select.getColumnInt64(0));
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(select.lastResultCode(), SQLITE_DONE);
    // Rewinds the finished query, so the next step delivers a first row again.
    ASSERT_TRUE(select.reset());
    EXPECT_EQ(select.step(), SQLITE_ROW);
}

TEST_F(StatementTest, StepErrorsAreValuesOrBadExpectedAccess)
{
    ASSERT_TRUE(db->exec("CREATE TABLE U (K PRIMARY KEY); INSERT INTO U VALUES (1);"));
    Statement insert(*db, SqlStatement("INSERT INTO U VALUES (?)"), log.logger);
    // Key 1 is already in U, so each run of this insert breaks the primary key.
    ASSERT_TRUE(insert.bind(1, int64_t{1}));
    auto stepped = insert.executeStep();
    ASSERT_FALSE(stepped);
    // The code is the extended one, which names the kind of constraint; comparing it with plain
    // SQLITE_CONSTRAINT would fail.
    EXPECT_EQ(stepped.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(stepped.error().message, "UNIQUE constraint failed: U.K");
    EXPECT_TRUE(log.contains("error|Failed to execute step: UNIQUE constraint failed: U.K"));

    // sqlite3_reset returns the error of the step before it, so this failure repeats the old one
    // and does not mean that the reset was not done.
    auto reset = insert.reset();
    ASSERT_FALSE(reset);
    EXPECT_TRUE(log.contains("error|Failed to reset statement: UNIQUE constraint failed: U.K"));

    try {
        // Reset keeps the bindings, so the key is still 1 and the step fails again; step() raises
        // the error that executeStep() returned as a value.
        insert.step();
        FAIL() << "expected bad_expected_access";
    } catch (const std::bad_expected_access<SqliteExecError>& e) {
        EXPECT_EQ(e.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
    }
    auto executed = insert.execute();
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST_F(StatementTest, BindFailuresNameTheIndex)
{
    Statement insert(*db, SqlStatement("INSERT INTO T VALUES (?)"), log.logger);
    // The statement has one parameter, so 1 is the only valid index. Each overload gets a
    // different bad index, which ties every log line to its own call.
    const std::pair<std::function<std::expected<void, SqliteExecError>()>, std::string_view> binds[] = {
        {[&] { return insert.bind(2, std::string_view("x")); }, "Failed to bind text at index 2"},
        {[&] { return insert.bind(3, int64_t{1}); }, "Failed to bind int64 at index 3"},
        {[&] { return insert.bind(4, 1.0); }, "Failed to bind double at index 4"},
        {[&] { return insert.bind(5, nullptr); }, "Failed to bind null at index 5"},
        {[&] { return insert.bind(0, std::span<const std::byte>(bytes("b"))); }, "Failed to bind blob at index 0"},
    };
    for (const auto& [bind, line] : binds) {
        auto bound = bind();
        ASSERT_FALSE(bound);
        EXPECT_EQ(bound.error().code, SQLITE_RANGE);
        EXPECT_EQ(bound.error().message, "column index out of range");
        EXPECT_TRUE(log.contains(fmt::format("error|{}: column index out of range", line))) << line;
    }
}

TEST_F(StatementTest, FailedFinalizeIsLogged)
{
    ASSERT_TRUE(db->exec("CREATE TABLE U (K PRIMARY KEY); INSERT INTO U VALUES (1);"));
    {
        // executeStep does not reset, so the failed step is still the latest result when the scope
        // ends; sqlite3_finalize returns it and the destructor logs it.
        Statement insert(*db, SqlStatement("INSERT INTO U VALUES (1)"), log.logger);
        ASSERT_FALSE(insert.executeStep());
    }
    EXPECT_TRUE(log.contains("error|Failed to finalize statement: "));
}
