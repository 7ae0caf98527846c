// Writing local tables through SqlTable on real encrypted database files: the
// texts it composes, batches and their commits, row copies and updates.
#include "table/testing/SqlTableTestSupport.h"

#include "sqlite3xt/SqliteCpp.h"

#include <functional>

using namespace zl::abap;
using namespace zl::abap::table;
using namespace zl::abap::table::test;

namespace {

// Adds a look at the stored table definition. It goes through a peer connection, so it shows what
// has reached the file and not what the writing connection still holds back.
class SqlTableWriteTest : public SqlTableTest {
protected:
    std::string createTextOf(const std::string& name)
    {
        // SQLite keeps the CREATE text in sqlite_master. For an unknown table there is no row, and
        // at() throws instead of returning an empty text.
        return peer(*db)->exec("SELECT sql FROM sqlite_master WHERE name = '" + name + "';")->rows.at(0).at(0);
    }
};

// The CREATE text of the worked example, as composed and as the database keeps it.
TEST_F(SqlTableWriteTest, CreateTextsFollowTheFieldsAndTheFlags)
{
    struct Case {
        const wchar_t* table;
        std::function<void(SqlTable&, IFieldList&)> setUp;
        std::string text;
    };
    // addField with a name alone gives an int column. Only int and float get a blank after the
    // quoted name, so nvarchar follows it directly. In T4 the key becomes PRIMARY KEY because
    // replace mode is on, and its trailing blank stays in front of the comma.
    const Case cases[] = {
        {L"T1",
         [](SqlTable&, IFieldList& f) {
             f.addField(L"A", 20, false);
             f.addField(L"B");
         },
         "CREATE TABLE T1 (\"A\"nvarchar(20) NULL, \"B\" int)"},
        {L"T2",
         [](SqlTable& t, IFieldList& f) {
             t.setRowIdColumn(true);
             f.addField(L"A", 20, false);
             f.addField(L"B");
         },
         "CREATE TABLE T2 (\"A\"nvarchar(20) NULL, \"B\" int, ROWID INTEGER PRIMARY KEY AUTOINCREMENT)"},
        {L"T3", [](SqlTable& t, IFieldList&) { t.setRowIdColumn(true); },
         "CREATE TABLE T3 (ROWID INTEGER PRIMARY KEY AUTOINCREMENT)"},
        {L"T4",
         [](SqlTable& t, IFieldList& f) {
             t.setReplaceMode();
             f.addField(L"K", 10, true);
             f.addField(L"V", 4001, false);
             f.push_back(new IField{.name = L"F", .sqlType = L"float"});
         },
         "CREATE TABLE T4 (\"K\"nvarchar(10) NULL PRIMARY KEY , \"V\"nvarchar(4001) NULL, \"F\" float)"},
    };
    for (const Case& c : cases) {
        auto t = table(c.table);
        IFieldList fields;
        c.setUp(*t, fields);
        EXPECT_EQ(util::toUtf8(t->buildCreateTable(&fields)), c.text);
        IRecSet rs(t.get());
        t->initAdd(&rs, &fields);
        // The batch is still open at this point, yet the peer finds the table: it is created and
        // committed before the first row is added.
        EXPECT_EQ(createTextOf(util::toUtf8(c.table)), c.text);
    }
}

TEST_F(SqlTableWriteTest, InsertTextsFollowTheMode)
{
    struct Case {
        const wchar_t* table;
        bool replace;
        bool rowIdColumn;
        bool key;
        std::string text;
    };
    // In N the row id column gets NULL, which makes SQLite assign the next number. P has a key
    // field too, but without replace mode that key does not become a constraint.
    const Case cases[] = {
        {L"P", false, false, true, "INSERT INTO P VALUES ( ? , ? );"},
        {L"N", false, true, false, "INSERT INTO N VALUES ( ? , ? , NULL );"},
        {L"R", true, false, true, "REPLACE INTO R VALUES ( ? , ? );"},
    };
    for (const Case& c : cases) {
        IFieldList fields;
        fields.addField(L"A", 20, c.key);
        fields.addField(L"B");
        auto t = table(c.table);
        if (c.replace)
            t->setReplaceMode();
        t->setRowIdColumn(c.rowIdColumn);
        IRecSet rs(t.get());
        t->initAdd(&rs, &fields);
        EXPECT_EQ(sqlOf(rs), c.text);
        // Both rounds write the same value into A. P and N accept it as a second row, while in R
        // it meets the primary key.
        for (int round = 0; round < 2; ++round) {
            t->addAddField(_bstr_t(L"A"), _bstr_t(L"same"));
            t->addAddIntField(_bstr_t(L"B"), round);
            // The return value is the running number of the row within the batch, also when the
            // row replaces an earlier one.
            EXPECT_EQ(t->writeAddRow(), round + 1) << util::toUtf8(c.table);
        }
    }
    // REPLACE deletes the old row and inserts a new one, so the row that is left has B = 1 and row
    // id 2, not 1.
    EXPECT_EQ(peer(*db)->exec("SELECT B, rowid FROM R;")->rows, (std::vector<std::vector<std::string>>{{"1", "2"}}))
        << "the second row replaced the first";
    EXPECT_EQ(peer(*db)->exec("SELECT ROWID FROM N;")->rows, (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}

TEST_F(SqlTableWriteTest, TheFieldListIsACopyWithLongTextsCut)
{
    auto t = table(L"W");
    IFieldList fields;
    // The limit lies between the two fields: 4001 is cut to 200 in the table's own list, and 4000
    // stays as it is.
    fields.addField(L"LONG", 4001, false);
    fields.addField(L"SHORT", 4000, false);
    IRecSet rs(t.get());
    t->initAdd(&rs, &fields);
    ASSERT_EQ(t->getFieldCount(), 2);
    // The table holds field objects of its own, so the cut does not reach the caller's list, which
    // still says 4001 below.
    EXPECT_NE((*t->getFieldList())[0], fields[0]);
    EXPECT_EQ((*t->getFieldList())[0]->width, 200);
    EXPECT_EQ((*t->getFieldList())[1]->width, 4000);
    EXPECT_EQ(fields[0]->width, 4001);
}

TEST_F(SqlTableWriteTest, ValuesByNameAndHandle)
{
    auto t = table(L"V");
    IFieldList fields;
    fields.addField(L"S", 20, false);
    fields.addField(L"I");
    fields.addField(L"F", 20, false);
    fields.addField(L"E", 20, false);
    IRecSet rs(t.get());
    t->initAdd(&rs, &fields);
    // The lower-case name finds the column S. The apostrophe needs no doubling, because the value
    // is bound and not written into the statement.
    t->addAddField(_bstr_t(L"s"), _bstr_t(L"it's"));
    t->addAddIntField(_bstr_t(L"I"), -5);
    t->addAddFloatField(L"F", 1234567.0);
    t->addAddField(_bstr_t(L"E"), _bstr_t(L""));
    EXPECT_EQ(t->writeAddRow(), 1);
    IFieldList& own = *t->getFieldList();
    t->addAddField(own[0], _bstr_t(L"second"));
    t->addAddIntField(own[1], 7);
    // Overwrites the 7 set just before: the last value for a column counts. 1 << 40 is
    // 1,099,511,627,776 and needs the 64-bit path.
    t->addAddInt64Field(own[1], 1LL << 40);
    t->addAddFloatField(L"F", 0.5);
    t->addAddField(own[3], _bstr_t());
    EXPECT_EQ(t->writeAddRow(), 2);
    // No value was set for this row. It comes out all NULL, which shows that nothing is carried
    // over from the row before.
    t->writeAddRow();
    EXPECT_EQ(t->getAddedRowCount(), 3);
    // Without the commit the peer below would not see the rows yet.
    rs.commit();

    const auto rows = peer(*db)->exec("SELECT S, I, F, E IS NULL FROM V ORDER BY rowid;")->rows;
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"it's", "-5", "1234567", "1"}, {"second", "1099511627776", "0.5", "1"}, {"", "", "", "1"}}))
        << "floats as their shortest exact text; empty values and unbound columns NULL";

    // Each call names a column that is not in the list. The error comes before anything is bound,
    // and the count of added rows stays at 3.
    const std::pair<std::function<void()>, std::string> unknown[] = {
        {[&] { t->addAddField(_bstr_t(L"X"), _bstr_t(L"v")); }, "SqlTable::addAddField. unknown field X"},
        {[&] { t->addAddIntField(_bstr_t(L"X"), 1); }, "SqlTable::addAddIntField. unknown field X"},
        {[&] { t->addAddInt64Field(_bstr_t(L"X"), 1); }, "SqlTable::addAddInt64Field. unknown field X"},
        {[&] { t->addAddFloatField(L"X", 1.0); }, "SqlTable::addAddFloatField. unknown field X"},
    };
    for (const auto& [call, message] : unknown)
        expectMessage(call, message);
    EXPECT_EQ(t->getAddedRowCount(), 3);
}

TEST_F(SqlTableWriteTest, NewBatchRestartsTheCountAndChecksTheColumns)
{
    IFieldList fields;
    perfHistFields(fields);
    auto t = table();
    {
        // Leaving the block commits the batch and frees the table for the next record set.
        IRecSet rs(t.get());
        t->initAdd(&rs, &fields);
        writeRows(*t, 0, 3);
    }
    // Still readable although the record set is gone.
    EXPECT_EQ(t->getAddedRowCount(), 3);
    EXPECT_TRUE(t->tableExists());
    {
        IRecSet rs(t.get());
        t->initAdd(&rs, &fields);
        // The new batch counts from 0, although the table already holds three rows.
        EXPECT_EQ(t->getAddedRowCount(), 0);
    }
    // PH exists with four columns, so a list of two cannot be appended to it. initAdd compares the
    // columns and refuses the batch.
    IFieldList other;
    other.addField(L"NAME", 60, true);
    other.addField(L"OTHER");
    IRecSet rs(t.get());
    expectMessage([&] { t->initAdd(&rs, &other); },
                  "Columns being written do not match existing table. db=PRD_PHD. table=PH.");
    expectMessage([&] { t->clearAllRows(); }, "SqlTable. clearAllRows not implemented");
}

// The performance-history round trip: text and 64-bit fields written by name,
// committed, and read back by name through a new connection.
TEST_F(SqlTableWriteTest, PerformanceHistoryRoundTrip)
{
    fillTable(50);
    // Closes the connection that wrote the rows, so everything read below has to come from the
    // file.
    db.reset();
    auto reopened = connect();
    auto ph = table(L"PH", reopened.get());
    EXPECT_EQ(ph->getRowCount(false), 50);
    IRecSet rs(ph.get());
    ph->OpenForRead(&rs, OPEN_TBL_SELECT, 0);
    int row = 0;
    for (; !ph->isEof(); ph->getNextRow(), ++row) {
        EXPECT_EQ(ph->getFieldValue(_bstr_t(L"NAME")), util::toBstr(L"N" + std::to_wstring(row)));
        EXPECT_EQ(ph->getFieldValue(_bstr_t(L"MONTH")), _bstr_t(L"202612"));
        EXPECT_EQ(ph->getInt64FieldValue(_bstr_t(L"CALLS")), 5'000'000'000LL + row);
        EXPECT_EQ(ph->getInt64FieldValue(_bstr_t(L"TIME")), row);
    }
    // The loop checks only the rows it gets; this makes sure that none of the 50 is missing at the
    // end.
    EXPECT_EQ(row, 50);
}

// Outside a transaction a batch is one transaction of its own: nothing shows
// before the explicit commit or the release.
TEST_F(SqlTableWriteTest, BatchOutsideATransactionShowsAtItsCommit)
{
    IFieldList fields;
    perfHistFields(fields);
    auto ph = table();
    // Held by pointer so that the test can choose the moment of the release.
    auto rs = std::make_unique<IRecSet>(ph.get());
    ph->initAdd(rs.get(), &fields);
    writeRows(*ph, 0, 3);
    // The count is taken by another connection, which sees the table but none of the three pending
    // rows.
    EXPECT_EQ(count(*db, "PH"), "0");
    rs->commit();
    EXPECT_EQ(count(*db, "PH"), "3");
    // The batch goes on after a commit: these two rows are pending again until the record set is
    // released.
    writeRows(*ph, 3, 5);
    EXPECT_EQ(count(*db, "PH"), "3");
    rs.reset();
    EXPECT_EQ(count(*db, "PH"), "5");
}

TEST_F(SqlTableWriteTest, FailingCommitThrowsFromTheExplicitCommitAndIsLoggedAtRelease)
{
    // A second table with one row gives the reader something to hold open without touching PH.
    fillTable(1, L"OTHER");
    IFieldList fields;
    perfHistFields(fields);
    auto ph = table();
    auto rs = std::make_unique<IRecSet>(ph.get());
    ph->initAdd(rs.get(), &fields);
    writeRows(*ph, 0, 2);

    auto reader = peer(*db);
    {
        sqlite3xt::Statement read(*reader, sqlite3xt::SqlStatement("SELECT * FROM OTHER;"), log.logger);
        // The statement has to stand on a row. An unfinished read keeps its shared lock on the
        // file, and the commit cannot get past that.
        ASSERT_TRUE(read.executeStep());
        EXPECT_THROW(rs->commit(), util::TableException);
    }
    // The reader's statement ended with the block above, so its lock is gone and the same call now
    // succeeds.
    rs->commit();
    EXPECT_EQ(count(*db, "PH"), "2") << "the rows stayed pending and went in at the next try";

    writeRows(*ph, 2, 3);
    sqlite3xt::Statement again(*reader, sqlite3xt::SqlStatement("SELECT * FROM OTHER;"), log.logger);
    ASSERT_TRUE(again.executeStep());
    // The reader blocks this commit as well. A release runs in the destructor, where there is no
    // caller to catch an error, so the failure only goes to the log.
    EXPECT_NO_THROW(rs.reset()) << "the release never throws";
    EXPECT_TRUE(log.contains("error|localCommand. db=")) << log.text();
    EXPECT_THAT(log.text(), ::testing::HasSubstr("cmd=COMMIT"));
}

// 25,000 rows in a transaction: committed at 10,000 and 20,000, the rest at its
// end; the explicit commit leaves that to the transaction.
TEST_F(SqlTableWriteTest, BatchInATransactionCommitsEveryTenThousandRows)
{
    // Creates the table without rows, so that it can be counted from the start.
    fillTable(0);
    IFieldList fields;
    perfHistFields(fields);
    auto ph = table();
    db->beginTransaction();
    {
        IRecSet rs(ph.get());
        ph->initAdd(&rs, &fields);
        EXPECT_EQ(rs.sqlData()->ownConnection, nullptr) << "the batch runs on the transaction connection";
        // Rows written so far, and the rows another connection then sees. The 10,000th row itself
        // triggers the commit: at 9,999 nothing shows, one row later all 10,000 do.
        const std::pair<int, const char*> checkpoints[] = {
            {9'999, "0"}, {10'000, "10000"}, {19'999, "10000"}, {20'000, "20000"}, {25'000, "20000"}};
        int written = 0;
        for (const auto& [upTo, visible] : checkpoints) {
            // Writes from the first number up to but not including the second, so the steps join
            // without a gap or a repeat.
            writeRows(*ph, written, upTo);
            written = upTo;
            EXPECT_EQ(count(*db, "PH"), visible) << "after row " << upTo;
        }
        EXPECT_NO_THROW(rs.commit());
        EXPECT_EQ(count(*db, "PH"), "20000");
    }
    // Commits the last 5,000 rows, which the explicit commit had left pending.
    db->endTransaction();
    EXPECT_EQ(count(*db, "PH"), "25000");
}

// A copy that must not leave half of itself behind: nothing shows before the
// end, and an abandoned transaction takes every row back.
TEST_F(SqlTableWriteTest, BatchInAnAllOrNothingTransactionCommitsOnlyAtItsEnd)
{
    fillTable(0);
    IFieldList fields;
    perfHistFields(fields);
    auto ph = table();
    // The abandoned round goes first: it must leave the table empty for the second round to end at
    // exactly 25,000 rows.
    for (const bool abandon : {true, false}) {
        db->beginAllOrNothingTransaction();
        {
            IRecSet rs(ph.get());
            ph->initAdd(&rs, &fields);
            // 25,000 rows pass the mark of 10,000 twice, so a commit in between would show in the
            // count below.
            writeRows(*ph, 0, 25'000);
            EXPECT_EQ(count(*db, "PH"), "0");
            EXPECT_NO_THROW(rs.commit());
        }
        if (abandon) {
            db->abandonTransaction();
            EXPECT_EQ(count(*db, "PH"), "0");
        } else {
            db->endTransaction();
            EXPECT_EQ(count(*db, "PH"), "25000");
        }
    }
    db->beginTransaction();
    {
        IRecSet rs(ph.get());
        ph->initAdd(&rs, &fields);
        // Exactly 10,000 rows, so the last one triggers the commit and nothing is left to abandon:
        // 25,000 + 10,000 = 35,000.
        writeRows(*ph, 25'000, 35'000);
    }
    db->abandonTransaction();
    EXPECT_EQ(count(*db, "PH"), "35000") << "an ordinary transaction commits every 10000 rows again";
}

// Rows copied from one local table into another, in another database file.
TEST_F(SqlTableWriteTest, CopyRowsBetweenLocalTables)
{
    fillTable(6);
    auto otherDb = connect(DB_USAGE_PERF_HIST, L"QAS_PHD", L"QAS_PHD");
    auto source = table();
    auto target = table(L"COPY", otherDb.get());
    // Starting at row 0 with a count of -1 copies everything.
    target->copyRows(source.get(), log.logger.get(), 0, -1, false, OPEN_TBL_SELECT);
    EXPECT_EQ(target->getRowCount(false), 6);
    EXPECT_EQ(target->getAddedRowCount(), 6);

    // The source's field list is kept between reads: a masked field is written masked.
    (*source->getFieldList())[1]->masked = true;
    auto part = table(L"PART", otherDb.get());
    // Skips two rows and takes three: N2, N3 and N4.
    part->copyRows(source.get(), nullptr, 2, 3, false, OPEN_TBL_SELECT);
    auto rows = peer(*otherDb)->exec("SELECT NAME, MONTH, CALLS FROM PART ORDER BY rowid;")->rows;
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"N2", "******", "5000000002"}, {"N3", "******", "5000000003"}, {"N4", "******", "5000000004"}}));

    // Within one file, the read is released before the batch commits.
    auto same = table(L"SAME");
    // Source and target share a file here, so a read still open at the commit would block it, as
    // in the failing commit test above.
    same->copyRows(source.get(), nullptr, 0, -1, false, OPEN_TBL_SELECT);
    EXPECT_EQ(same->getRowCount(false), 6);

    auto missing = table(L"MISSING");
    auto none = table(L"NONE");
    // A missing table reads as having no columns, so no target is created for it.
    none->copyRows(missing.get(), nullptr, 0, -1, false, OPEN_TBL_SELECT);
    EXPECT_FALSE(none->tableExists()) << "a source without columns is not copied";
    db->ExecuteCommand(L"CREATE TABLE EMPTYSRC (A);");
    auto empty = table(L"EMPTYSRC");
    none->copyRows(empty.get(), nullptr, 0, -1, false, OPEN_TBL_SELECT);
    // EMPTYSRC has a column but no rows, so this time the table is created: the count is 0 and not
    // the -1 of a missing table.
    EXPECT_EQ(none->getRowCount(false), 0) << "an empty source gives an empty copy";
}

// Updates inside a transaction run on the read's own connection.
TEST_F(SqlTableWriteTest, UpdatesOfTheCurrentRowInATransaction)
{
    IFieldList fields;
    fields.addField(L"KEY1", 20, true);
    fields.addField(L"KEY2", 20, true);
    fields.addField(L"TEXT", 20, false);
    fields.addField(L"N");
    auto t = table(L"U");
    {
        IRecSet rs(t.get());
        t->initAdd(&rs, &fields);
        // The empty key is stored as NULL, which gives the second row the case where the update
        // must look for IS NULL.
        for (const wchar_t* key : {L"a'b", L"", L"c"}) {
            t->addAddField(_bstr_t(L"KEY1"), _bstr_t(key));
            t->addAddField(_bstr_t(L"KEY2"), _bstr_t(L"k"));
            t->writeAddRow();
        }
    }
    db->beginTransaction();
    {
        IRecSet rs(t.get());
        // The read stands on the first row right away, so the first update is aimed at a'b without
        // a call to getNextRow.
        t->initUpdate(&rs);
        EXPECT_EQ(util::toUtf8(t->composeUpdate(L"TEXT", L"it's")),
                  "UPDATE U SET \"TEXT\" = 'it''s' WHERE ( \"KEY1\" = 'a''b' AND \"KEY2\" = 'k' )");
        t->addUpdateField(L"TEXT", L"it's");
        // Moves the read on while the transaction already holds an update; the next condition is
        // built from the second row.
        t->getNextRow();
        EXPECT_EQ(util::toUtf8(t->composeUpdate(L"N", L"-5")),
                  "UPDATE U SET \"N\" = '-5' WHERE ( \"KEY1\" IS NULL AND \"KEY2\" = 'k' )");
        t->addIntUpdateField(L"N", -5);
        t->writeUpdateRow();
    }
    db->endTransaction();
    // Each update changed only its own row. The third row was never current and keeps both columns
    // NULL, which the peer shows as empty texts.
    EXPECT_EQ(peer(*db)->exec("SELECT KEY1, TEXT, N FROM U ORDER BY rowid;")->rows,
              (std::vector<std::vector<std::string>>{{"a'b", "it's", ""}, {"", "", "-5"}, {"c", "", ""}}));
}

// Outside a transaction the read's own connection holds the file, and the
// update's commit gives up waiting for it.
TEST_F(SqlTableWriteTest, UpdateOutsideATransactionIsBlockedByTheRead)
{
    IFieldList fields;
    fields.addField(L"KEY1", 20, true);
    fields.addField(L"TEXT", 20, false);
    auto t = table(L"U");
    {
        IRecSet rs(t.get());
        t->initAdd(&rs, &fields);
        t->addAddField(_bstr_t(L"KEY1"), _bstr_t(L"a"));
        t->writeAddRow();
    }
    IRecSet rs(t.get());
    t->initUpdate(&rs);
    // Makes sure the read stands on a row and is not finished, as only an open read holds the lock
    // that blocks the update.
    ASSERT_FALSE(t->isEof());
    EXPECT_THROW(t->addUpdateField(L"TEXT", L"x"), util::TableException);
}

} // namespace
