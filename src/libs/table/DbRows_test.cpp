// Reading and writing rows through a record set on real database files.
#include "SqlTable.h"
#include "sqlite3xt/IRecSet.h"
#include "sqlite3xt/SqlRecSetData.h"
#include "sqlite3xt/testing/LegacyDbTestSupport.h"

#include <sqlite3.h>

using namespace zl::abap;
using namespace zl::abap::table;
using namespace zl::abap::table::test;

namespace {

// A base rather than a member: bases are built in the order they are listed and before members, so
// the table exists when IRecSet receives its pointer.
struct OwnTable {
    std::unique_ptr<SqlTable> ownTable;
};

// A record set as production makes one: on a local table of the connection
// (its table goes after it).
struct LocalRecSet : private OwnTable, public IRecSet {
    LocalRecSet(DbSqliteConnection& db, std::shared_ptr<util::ILogger> logger)
        : OwnTable{makeSqlTable(L"T", &db, std::move(logger))}, IRecSet(ownTable.get())
    {
    }
};

class RowsTest : public LegacyDbTest {
protected:
    void SetUp() override
    {
        LegacyDbTest::SetUp();
        // A skip in the base class only returns from its own SetUp, so without this check the
        // connection would still be opened.
        if (IsSkipped())
            return;
        db = connect();
        // The columns have no declared type, so the values keep the types they are inserted with.
        // Later tests rely on the NULL in B of row 2 and in C of row 3.
        db->ExecuteCommand(L"CREATE TABLE T (A, B, C);"
                           L"INSERT INTO T VALUES (1, 2.5, 'x');"
                           L"INSERT INTO T VALUES (2, NULL, 'y');"
                           L"INSERT INTO T VALUES (3, 4.0, NULL);");
    }
    // Gives the text as it was prepared, with the question marks in place of bound values. Needs a
    // prepared statement, since a null result cannot become a string.
    static std::string sqlOf(IRecSet& rs) { return sqlite3_sql(rs.sqlData()->statement); }

    std::unique_ptr<DbSqliteConnection> db;
};

TEST_F(RowsTest, EmptyFieldListIsInferredFromTheFirstRow)
{
    LocalRecSet rs{*db, log.logger};
    IFieldList fields;
    ASSERT_EQ(db->initRead(&rs, L"T", &fields, L"SELECT 1 AS I, 2.5 AS F, 'x' AS S, NULL AS N;"), 0);
    ASSERT_EQ(fields.size(), 4u);
    // The type follows the value found: integer gives int of width 4, float gives float of width
    // 8, text gives nvarchar of width 255. NULL has no type to follow and is treated like text.
    const std::vector<std::tuple<std::wstring, std::wstring, int>> expected{
        {L"I", L"int", 4}, {L"F", L"float", 8}, {L"S", L"nvarchar", 255}, {L"N", L"nvarchar", 255}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i]->name, _bstr_t(std::get<0>(expected[i]).c_str()));
        EXPECT_EQ(fields[i]->sqlType, _bstr_t(std::get<1>(expected[i]).c_str()));
        EXPECT_EQ(fields[i]->width, std::get<2>(expected[i]));
        EXPECT_EQ(fields[i]->index, static_cast<int>(i));
    }
    // Looking at the first row for its types must not use it up: it is still the current row.
    EXPECT_FALSE(db->isEof(&rs));
    EXPECT_EQ(db->getFieldValue(&rs, L"", 2), _bstr_t(L"x"));

    LocalRecSet none{*db, log.logger};
    IFieldList noRows;
    // The columns are known from the statement even without a row, but there is no value to judge
    // by, so A becomes nvarchar although the table holds integers in it.
    ASSERT_EQ(db->initRead(&none, L"T", &noRows, L"SELECT A, B FROM T WHERE A > 99;"), 0);
    ASSERT_EQ(noRows.size(), 2u);
    EXPECT_EQ(noRows[0]->sqlType, _bstr_t(L"nvarchar"));
    EXPECT_EQ(noRows[1]->width, 255);
    EXPECT_TRUE(db->isEof(&none));
}

TEST_F(RowsTest, FilledFieldListIsKept)
{
    LocalRecSet rs{*db, log.logger};
    IFieldList fields;
    // One field against a query of three columns: a list that already has entries is neither
    // extended nor checked against the result.
    fields.addField(L"ONLY", 10, false);
    ASSERT_EQ(db->initRead(&rs, L"T", &fields, L"SELECT * FROM T;"), 0);
    EXPECT_EQ(fields.size(), 1u);
    // The state is 0 before the first fetch and 2 with a row at hand; the test that walks to the
    // end sees 1 there.
    EXPECT_EQ(rs.sqlData()->fetchState, 0) << "the first row is fetched when asked for";
    EXPECT_EQ(db->getIntFieldValue(&rs, L"A", 0), 1) << "a value is asking for it";
    EXPECT_EQ(rs.sqlData()->fetchState, 2);
}

TEST_F(RowsTest, UnpreparableReadFailsQuietlyAndReadsAsNoRows)
{
    LocalRecSet rs{*db, log.logger};
    IFieldList fields;
    // The failure is a return code here, not an exception, and the record set stays usable: the
    // reads below give the end of the rows, an empty text and 0.
    EXPECT_EQ(db->initRead(&rs, L"NOPE", &fields, L"SELECT * FROM NOPE;"), E_FAIL);
    EXPECT_TRUE(fields.empty());
    EXPECT_TRUE(db->isEof(&rs));
    EXPECT_EQ(db->moveNext(&rs), SQLITE_DONE);
    EXPECT_EQ(db->getFieldValue(&rs, L"", 0), _bstr_t(L""));
    EXPECT_EQ(db->getIntFieldValue(&rs, L"", 0), 0);
    // Binding does report the missing statement. The overload for two texts adds both values to
    // its message, the one for a number names just the table.
    expectMessage([&] { db->bindReadParam(&rs, 1); }, "bindReadParam. empty pStmt. table=NOPE");
    expectMessage([&] { db->bindReadParam(&rs, L"a", L"b"); },
                  "bindReadParam. empty pStmt. table=NOPE values=a -- b");
}

TEST_F(RowsTest, WalkingPastTheEndAndMovingBackRunsTheQueryAgain)
{
    LocalRecSet rs{*db, log.logger};
    IFieldList fields;
    ASSERT_EQ(db->initRead(&rs, L"T", &fields, L"SELECT * FROM T ORDER BY A;"), 0);
    std::vector<std::int64_t> seen;
    // The end is taken from isEof, so the result of moveNext can be ignored. Three rows are
    // visited, which leaves the position at 3, one past the last index.
    while (!db->isEof(&rs)) {
        seen.push_back(db->getInt64FieldValue(&rs, L"A", 0));
        db->moveNext(&rs);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(rs.sqlData()->fetchState, 1);
    EXPECT_EQ(rs.sqlData()->readPosition, 3);
    // A plain sqlite3_step after the end would run the query again from its first row, so the end
    // has to be remembered.
    EXPECT_EQ(db->moveNext(&rs), SQLITE_DONE) << "an ended read does not start over";
    EXPECT_TRUE(db->isEof(&rs));

    // Positions count from 0, so 1 is the row with A = 2. SQLite steps forward only: going back
    // from 3 means starting the query over and stepping again.
    db->MoveTo(&rs, 1);
    EXPECT_EQ(rs.sqlData()->readPosition, 1);
    EXPECT_EQ(db->getIntFieldValue(&rs, L"A", 0), 2);
    // A move forward, from position 1 to 2, where B is 4.0.
    db->MoveTo(&rs, 2);
    EXPECT_EQ(db->getFloatFieldValue(&rs, L"B", 1), 4.0);
    db->moveFirst(&rs);
    EXPECT_EQ(db->getFieldValue(&rs, L"C", 2), _bstr_t(L"x"));
    // Past the last of three rows the move ends the read instead of raising an error.
    db->MoveTo(&rs, 7);
    EXPECT_TRUE(db->isEof(&rs));
}

TEST_F(RowsTest, NullsAndIndexesOutsideTheRowReadAsEmpty)
{
    LocalRecSet rs{*db, log.logger};
    IFieldList fields;
    ASSERT_EQ(db->initRead(&rs, L"T", &fields, L"SELECT * FROM T WHERE A = 2;"), 0);
    EXPECT_EQ(db->getFieldValue(&rs, L"B", 1), _bstr_t(L""));
    EXPECT_EQ(db->getIntFieldValue(&rs, L"B", 1), 0);
    // The row has the columns 0 to 2. Index 3 is the first one outside, and -1 and 9 cover a
    // negative and a distant one.
    EXPECT_EQ(db->getFieldValue(&rs, L"", 3), _bstr_t(L""));
    EXPECT_EQ(db->getInt64FieldValue(&rs, L"", -1), 0);
    EXPECT_EQ(db->getFloatFieldValue(&rs, L"", 9), 0.0);
}

TEST_F(RowsTest, RebindingRestartsTheRead)
{
    // Two rows share A = 'k' and differ in B, so the second parameter alone decides which one is
    // found.
    db->ExecuteCommand(L"INSERT INTO T VALUES ('k', NULL, 'null second');"
                       L"INSERT INTO T VALUES ('k', 'v', 'both');");
    LocalRecSet rs{*db, log.logger};
    IFieldList fields;
    // B is compared with IS because that matches NULL with NULL, which an equals sign would not.
    ASSERT_EQ(db->initRead(&rs, L"T", &fields, L"SELECT C FROM T WHERE A = ?1 AND B IS ?2;"), 0);
    db->bindReadParam(&rs, L"k", L"");
    ASSERT_FALSE(db->isEof(&rs));
    EXPECT_EQ(db->getFieldValue(&rs, L"", 0), _bstr_t(L"null second")) << "an empty second text stays NULL";
    // SQLite refuses to bind to a statement in the middle of a read, so the binding has to reset
    // it first.
    db->bindReadParam(&rs, L"k", L"v");
    ASSERT_FALSE(db->isEof(&rs));
    EXPECT_EQ(db->getFieldValue(&rs, L"", 0), _bstr_t(L"both"));

    LocalRecSet numbers{*db, log.logger};
    // The two 'k' rows stay outside the range because SQLite sorts any text after the numbers.
    // With 2 and 3 the rows are 'y' and then the NULL of row 3.
    ASSERT_EQ(db->initRead(&numbers, L"T", &fields, L"SELECT C FROM T WHERE A BETWEEN ?1 AND ?2 ORDER BY A;"), 0);
    db->bindReadParam(&numbers, 2, 3);
    ASSERT_FALSE(db->isEof(&numbers));
    EXPECT_EQ(db->getFieldValue(&numbers, L"", 0), _bstr_t(L"y"));
    db->moveNext(&numbers);
    EXPECT_EQ(db->getFieldValue(&numbers, L"", 0), _bstr_t(L""));
    db->moveNext(&numbers);
    EXPECT_TRUE(db->isEof(&numbers));
    db->bindReadParam(&numbers, 1, 1);
    EXPECT_FALSE(db->isEof(&numbers)) << "binding again reads from the first row";
    EXPECT_EQ(db->getFieldValue(&numbers, L"", 0), _bstr_t(L"x"));

    LocalRecSet one{*db, log.logger};
    ASSERT_EQ(db->initRead(&one, L"T", &fields, L"SELECT C FROM T WHERE A = ?1;"), 0);
    db->bindReadParam(&one, 3);
    ASSERT_FALSE(db->isEof(&one));
    EXPECT_EQ(db->getFieldValue(&one, L"", 0), _bstr_t(L"")) << "row 3 has C NULL";
    // The query has a single placeholder, so the first number binds and the second is out of
    // range.
    expectMessage([&] { db->bindReadParam(&one, 1, 2); },
                  "bindReadParam. bind2 failed. table=T RANGE");
}

TEST_F(RowsTest, ResultCodesHaveTheirNames)
{
    EXPECT_STREQ(resultCodeName(0), L"OK");
    EXPECT_STREQ(resultCodeName(5), L"BUSY");
    EXPECT_STREQ(resultCodeName(26), L"NOTADB");
    // The name table ends its low codes at 26. SQLite has a code 27 of its own, which is still
    // reported as unknown.
    EXPECT_STREQ(resultCodeName(27), L"UNKNOWN");
    EXPECT_STREQ(resultCodeName(100), L"ROW");
    EXPECT_STREQ(resultCodeName(101), L"DONE");
    // An extended code is not reduced to its primary one: 517 is 5 + 2 * 256, and its low byte
    // alone would give BUSY.
    EXPECT_STREQ(resultCodeName(SQLITE_BUSY_SNAPSHOT), L"UNKNOWN");
}

// A step that fails while reading is an error, not the end of the rows.
TEST_F(RowsTest, FailingStepMidReadRaises)
{
    LocalRecSet rs{*db, log.logger};
    IFieldList fields;
    ASSERT_EQ(db->initRead(&rs, L"T", &fields, L"SELECT * FROM T ORDER BY A;"), 0);
    // Fetches a row so that the statement is running; SQLite drops an interrupt that finds nothing
    // running, and the next step would then succeed.
    ASSERT_FALSE(db->isEof(&rs));
    // Outside a transaction the record set reads through a connection of its own, so that is the
    // one to interrupt.
    sqlite3_interrupt(rs.sqlData()->ownConnection->handle());
    expectMessage([&] { db->moveNext(&rs); }, "Error in SQL step while reading. db=PRD_PHD table=T err=interrupted");
    // After the error the read counts as ended, so a loop on isEof stops.
    EXPECT_TRUE(db->isEof(&rs));

    db->beginTransaction();
    LocalRecSet inTransaction{*db, log.logger};
    ASSERT_EQ(db->initRead(&inTransaction, L"T", &fields, L"SELECT * FROM T;"), 0);
    ASSERT_FALSE(db->isEof(&inTransaction));
    // Within the transaction the interrupt goes to the shared connection, and MoveTo has to raise
    // just as moveNext does.
    db->interrupt();
    EXPECT_THROW(db->MoveTo(&inTransaction, 2), util::TableException);
}

TEST_F(RowsTest, EndingATransactionWithAReadStillOpenCommitsAndReportsTheBusyClose)
{
    db->beginTransaction();
    db->ExecuteCommand(L"INSERT INTO T VALUES (4, 5, 6);");
    // Held by pointer so that the read can be released in the middle of the test, before the
    // second connection looks at the table.
    auto rs = std::make_unique<LocalRecSet>(*db, log.logger);
    IFieldList fields;
    ASSERT_EQ(db->initRead(rs.get(), L"T", &fields, L"SELECT * FROM T ORDER BY A;"), 0);
    ASSERT_FALSE(db->isEof(rs.get()));

    // SQLite can commit while a read is open on the same connection, but it cannot close that
    // connection. The busy close is therefore kept as a result to ask for and does not raise.
    EXPECT_NO_THROW(db->endTransaction());
    EXPECT_EQ(db->getLastCloseResult(), SQLITE_BUSY) << "the open statement keeps the connection from closing";
    EXPECT_FALSE(db->inTransaction());
    rs.reset();
    auto other = connect();
    // Three rows from the setup and the one inserted in the transaction.
    EXPECT_EQ(other->ExecuteScalar(L"SELECT count(*) FROM T;"), _bstr_t(L"4")) << "the commit went through";
}

TEST_F(RowsTest, ReadOutsideATransactionHoldsItsSnapshotUntilReleased)
{
    auto rs = std::make_unique<LocalRecSet>(*db, log.logger);
    IFieldList fields;
    ASSERT_EQ(db->initRead(rs.get(), L"T", &fields, L"SELECT count(*) FROM T;"), 0);
    // The count has one row, but the statement has not been stepped to its end, so it keeps its
    // shared lock although no further row will come.
    EXPECT_FALSE(db->isEof(rs.get()));
    EXPECT_THROW(db->ExecuteCommand(L"INSERT INTO T VALUES (9, 9, 9);"), util::TableException)
        << "the commit waits for the open read and fails";
    // Releasing the record set ends the read and with it the lock; the same insert then succeeds.
    rs.reset();
    EXPECT_NO_THROW(db->ExecuteCommand(L"INSERT INTO T VALUES (9, 9, 9);"));
}

TEST_F(RowsTest, InsertTextsFollowTheFieldsAndTheMode)
{
    IFieldList fields;
    fields.addField(L"A", 20, false);
    fields.addField(L"B");
    // Each tuple holds the replace flag, the flag for a trailing NULL, the table and the expected
    // text.
    const std::vector<std::tuple<bool, bool, std::wstring, std::string>> cases{
        {false, false, L"N", "INSERT INTO N VALUES ( ? , ? );"},
        {false, true, L"R", "INSERT INTO R VALUES ( ? , ? , NULL );"},
        {true, false, L"N", "REPLACE INTO N VALUES ( ? , ? );"},
    };
    for (const auto& [replace, appendNull, table, text] : cases) {
        LocalRecSet rs{*db, log.logger};
        // The extra column matches the trailing NULL: SQLite fills an INTEGER PRIMARY KEY given
        // NULL with the next row number.
        const std::wstring create = L"CREATE TABLE " + table + (appendNull ? L" (A, B, ROWID INTEGER PRIMARY KEY);" : L" (A, B);");
        db->initAdd(&rs, table.c_str(), create.c_str(), &fields, replace, appendNull);
        EXPECT_EQ(sqlOf(rs), text);
        // The trailing NULL is part of the text but not a field, so the list stays at two.
        ASSERT_EQ(rs.sqlData()->fields.size(), 2u);
        EXPECT_EQ(rs.sqlData()->fields[1]->name, _bstr_t(L"B"));
    }
    // Without fields the NULL stands alone and no comma may precede it.
    IFieldList none;
    LocalRecSet empty{*db, log.logger};
    db->initAdd(&empty, L"E", L"CREATE TABLE E (ROWID INTEGER PRIMARY KEY AUTOINCREMENT);", &none, false, true);
    EXPECT_EQ(sqlOf(empty), "INSERT INTO E VALUES ( NULL );");
}

TEST_F(RowsTest, ExistingColumnsMustMatchApartFromRowid)
{
    db->ExecuteCommand(L"CREATE TABLE M (a, b, ROWID INTEGER PRIMARY KEY);");
    IFieldList ab;
    // The reverse of the table's order, and without ROWID: names are compared, not positions, and
    // the row number column may be absent.
    ab.addField(L"b");
    ab.addField(L"a");
    LocalRecSet fine{*db, log.logger};
    EXPECT_NO_THROW(db->initAdd(&fine, L"M", L"", &ab, false, true));

    IFieldList ac;
    ac.addField(L"a");
    ac.addField(L"c");
    LocalRecSet wrong{*db, log.logger};
    // The number of fields is right, but c is no column of M.
    expectMessage([&] { db->initAdd(&wrong, L"M", L"", &ac, false, true); },
                  "Columns being written do not match existing table. db=PRD_PHD. table=M.");
}

TEST_F(RowsTest, ValuesAreBoundAsTheirTypes)
{
    IFieldList fields;
    fields.addField(L"S", 20, true);
    fields.addField(L"I");
    fields.addField(L"F", 20, false);
    LocalRecSet rs{*db, log.logger};
    db->initAdd(&rs, L"V", L"CREATE TABLE V (S nvarchar(20) PRIMARY KEY, I int, F nvarchar(20));", &fields, false,
                false);
    // F is declared nvarchar and so stores text; the second entry is the expected text. The values
    // cover a whole number, short fractions, an exponent and many digits.
    const std::vector<std::pair<double, std::string>> floats{
        {1234567.0, "1234567"}, {0.5, "0.5"}, {0.1, "0.1"}, {1e-7, "1e-07"}, {123456789.125, "123456789.125"}};
    int row = 0;
    for (const auto& [number, textForm] : floats) {
        // The text is cut at the NUL by c_str, so "cut" is not stored. The quote has to arrive as
        // it is, and the accented letter is read back as two UTF-8 bytes. The counter rises here:
        // the first row gets the suffix 0, and from then on row is 1.
        db->addAddField(&rs, L"S", 0, (L"k\u00e9'" + std::to_wstring(row++) + std::wstring(L"\0cut", 4)).c_str(),
                        L"", 0);
        // Too large for 32 bits, so a narrowed value would show. The first row gets 5000000001.
        db->addAddInt64Field(&rs, L"I", 1, 5'000'000'000LL + row);
        db->addAddFloatField(&rs, L"F", 2, number);
        // The result is the running number of rows written, equal to the counter raised above.
        EXPECT_EQ(db->writeAddRow(&rs), row);
    }
    db->addAddIntField(&rs, L"I", 1, -5);
    db->writeAddRow(&rs);
    // Needed before the check below, as another connection does not see uncommitted rows.
    db->commitAdd(&rs);

    auto reader = peer(*db);
    const auto rows = reader->exec("SELECT S, I, F, typeof(I) FROM V ORDER BY rowid;")->rows;
    ASSERT_EQ(rows.size(), floats.size() + 1);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        EXPECT_EQ(rows[i][0], "k\xc3\xa9'" + std::to_string(i));
        EXPECT_EQ(rows[i][1], std::to_string(5'000'000'001LL + static_cast<long long>(i)));
        EXPECT_EQ(rows[i][2], floats[i].second);
        // Turning the text back must give the same number, so the short form loses no digits of
        // these values.
        EXPECT_EQ(std::stod(rows[i][2]), floats[i].first);
    }
    EXPECT_EQ(rows.back()[1], "-5");
    EXPECT_EQ(rows.back()[3], "integer");

    // The same key as the first row, so the binding succeeds and the primary key makes the step
    // fail.
    db->addAddField(&rs, L"S", 0, L"k\u00e9'0", L"", 0);
    expectMessage([&] { db->writeAddRow(&rs); }, "Error in SQL step in writeRow. PRD_PHD table=V");
    // The statement has three parameters, so index 7 fails already at the binding, for text and
    // for numbers.
    expectMessage([&] { db->addAddField(&rs, L"S", 7, L"x", L"", 0); }, "Error in bind SQL. PRD_PHD table=V");
    expectMessage([&] { db->addAddIntField(&rs, L"S", 7, 1); },
                  "addAddIntField. Error in bind SQL. db=PRD_PHD table=V");
}

} // namespace
