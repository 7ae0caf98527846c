// Reading local tables through SqlTable on real encrypted database files.
#include "table/testing/SqlTableTestSupport.h"

#include "FieldNameMap.h"
#include "IRowProc.h"
#include "table/testing/TableTestSupport.h"
#include "rfccpp/Select.h"

#include <filesystem>
#include <fstream>
#include <functional>

using namespace zl::abap;
using namespace zl::abap::table;
using namespace zl::abap::table::test;
using ::testing::EndsWith;

namespace {

// Gives each test the table PH with three rows: NAME N0 to N2, MONTH 202612, TIME 0 to 2 and CALLS
// at 5,000,000,000 plus TIME. The row counts, row ids and values expected below all rest on this
// content.
class SqlTableReadTest : public SqlTableTest {
protected:
    void SetUp() override
    {
        SqlTableTest::SetUp();
        // A skip in the base set-up only returns from that function, so it has to be asked for
        // here before the database is touched.
        if (!IsSkipped())
            fillTable(3);
    }
};

// The text each open composes, read back from the record set's SQL state.
TEST_F(SqlTableReadTest, OpensComposeTheirStatements)
{
    // One way of opening the table and the statement it must leave in the record set. The open
    // gets the table as well, so a case can add selections or fields first.
    struct Case {
        const char* what;
        std::function<void(SqlTable&, IRecSet&)> open;
        std::string text;
    };
    const Case cases[] = {
        {"select", [](SqlTable& t, IRecSet& rs) { t.OpenForRead(&rs, OPEN_TBL_SELECT, 0); }, "SELECT * FROM PH;"},
        {"selection",
         [](SqlTable& t, IRecSet& rs) {
             t.addSelect(L"NAME", L"EQ", L"N1", L"", L"I");
             t.OpenForRead(&rs, OPEN_TBL_SELECT, 0);
         },
         "SELECT * FROM PH WHERE (\"NAME\" = 'N1');"},
        {"read statement",
         [](SqlTable& t, IRecSet& rs) {
             // The selection is added on purpose: a read statement set by the caller replaces the
             // composed text as a whole, so no NAME condition appears in the result.
             t.addSelect(L"NAME", L"EQ", L"N1", L"", L"I");
             t.setReadStatement(L"SELECT NAME FROM PH WHERE TIME > 0;");
             t.OpenForRead(&rs, OPEN_TBL_SELECT, 0);
         },
         "SELECT NAME FROM PH WHERE TIME > 0;"},
        {"first row", [](SqlTable& t, IRecSet& rs) { t.OpenForRead(&rs, OPEN_TBL_FIRST_ROW, 0); },
         "SELECT * FROM PH limit 1;"},
        {"rowid", [](SqlTable& t, IRecSet& rs) { t.OpenForRead(&rs, OPEN_TBL_ROWID, 0); },
         "SELECT ROWID, * FROM PH;"},
        {"ordered by the inferred fields (no keys)",
         [](SqlTable& t, IRecSet& rs) { t.OpenForRead(&rs, OPEN_TBL_ORDERED, 0); }, "SELECT * FROM PH;"},
        {"ordered by key fields",
         [](SqlTable& t, IRecSet& rs) {
             // Filling the list before the open supplies the key flags the order is built from.
             // MANDT is left out although it is a key, MONTH is left out because it is none, and
             // ___Status is taken in without being one.
             IFieldList& fields = *t.getFieldList();
             fields.addField(L"MANDT", 3, true);
             fields.addField(L"NAME", 60, true);
             fields.addField(L"MONTH", 6, false);
             fields.addField(L"___Status", 1, false);
             t.OpenForRead(&rs, OPEN_TBL_ORDERED, 0);
         },
         "SELECT * FROM PH ORDER BY  \"NAME\", \"___Status\""},
        {"ordered by the caller's columns",
         [](SqlTable& t, IRecSet& rs) {
             // This overload orders by exactly the columns handed in, in their order, whether or
             // not they are keys.
             std::vector<_bstr_t> columns{L"MONTH", L"TIME"};
             t.OpenForRead(&rs, &columns);
         },
         "SELECT * FROM PH ORDER BY  \"MONTH\", \"TIME\""},
        {"binding one field", [](SqlTable& t, IRecSet& rs) { t.OpenForReadBinding(&rs, L"NAME", L"", false); },
         "SELECT * FROM PH WHERE ( \"NAME\" = :bind1 );"},
        {"binding two fields, at least",
         [](SqlTable& t, IRecSet& rs) { t.OpenForReadBinding(&rs, L"TIME", L"MONTH", true); },
         "SELECT * FROM PH WHERE ( \"TIME\"  >=  :bind1 AND \"MONTH\" = :bind2 );"},
        {"row id by ROWID", [](SqlTable& t, IRecSet& rs) { t.OpenForReadRowId(&rs, L"ROWID", L"NAME, TIME"); },
         "SELECT NAME, TIME FROM PH WHERE ROWID = :bind"},
        {"row id by field", [](SqlTable& t, IRecSet& rs) { t.OpenForReadRowId(&rs, L"NAME", L""); },
         "SELECT ROWID FROM PH WHERE NAME = :bind"},
    };
    for (const Case& c : cases) {
        // A fresh table and record set per case keep the selections and fields of one case out of
        // the next.
        auto ph = table();
        IRecSet rs(ph.get());
        c.open(*ph, rs);
        EXPECT_EQ(sqlOf(rs), c.text) << c.what;
        // The row number is 1 straight after every kind of open, even for the binding opens that
        // have no value yet.
        EXPECT_EQ(ph->getRowNumber(), _bstr_t(L"1")) << c.what;
    }
}

TEST_F(SqlTableReadTest, PlainReadWalksTheRowsByFieldNameAndHandle)
{
    auto ph = table();
    EXPECT_EQ(ph->getRowNumber(), _bstr_t(L"0"));
    // With no fields known yet, hasField raises an error instead of answering false, so a caller
    // has to open the table or fill the list first.
    expectMessage([&] { ph->hasField(L"NAME"); }, "SqlTable::hasField. fieldlist.size = 0");
    IRecSet rs(ph.get());
    ph->OpenForRead(&rs, OPEN_TBL_SELECT, 0);
    ASSERT_EQ(ph->getFieldCount(), 4);
    // Field names are matched without regard to case: the column is called CALLS.
    EXPECT_TRUE(ph->hasField(L"calls"));
    EXPECT_FALSE(ph->hasField(L"NOPE"));
    // The handle points into the table's own field list. It is looked up once and then serves
    // every row, also after moveTo and moveFirst.
    IField* name = FieldNameMap::find(*ph->getFieldList(), L"NAME");
    ASSERT_NE(name, nullptr);

    std::vector<std::string> names;
    while (!ph->isEof()) {
        names.push_back(util::toUtf8(ph->getFieldValue(name)));
        // CALLS starts at 5,000,000,000, beyond the 2,147,483,647 a 32-bit int can hold, so it has
        // to be read through the 64-bit getter.
        EXPECT_EQ(ph->getInt64FieldValue(_bstr_t(L"CALLS")), 5'000'000'000LL + ph->getIntFieldValue(_bstr_t(L"TIME")));
        // The name of this row is already in the list, so the first row compares TIME with 1 - 1 =
        // 0.
        EXPECT_EQ(ph->getFloatFieldValue(_bstr_t(L"TIME")), static_cast<double>(names.size() - 1));
        EXPECT_EQ(ph->getFieldValue(_bstr_t(L"month")), _bstr_t(L"202612"));
        ph->getNextRow();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"N0", "N1", "N2"}));
    // The number starts at 1 and goes up with each getNextRow, including the one that runs into
    // the end: three rows give 1 + 3 = 4.
    EXPECT_EQ(ph->getRowNumber(), _bstr_t(L"4"));
    EXPECT_EQ(ph->getFieldValue(_bstr_t(L"NOT_A_COLUMN")), _bstr_t(L"")) << "read by name through the connection";

    // moveTo counts rows from 0 while getRowNumber counts from 1, so moveTo(1) lands on N1 as row
    // 2. Both moves also work after the read has reached its end.
    ph->moveTo(1);
    EXPECT_EQ(ph->getFieldValue(name), _bstr_t(L"N1"));
    EXPECT_EQ(ph->getRowNumber(), _bstr_t(L"2"));
    ph->moveFirst();
    EXPECT_EQ(ph->getFieldValue(name), _bstr_t(L"N0"));
    EXPECT_EQ(ph->getRowNumber(), _bstr_t(L"1"));

    // The typed getters raise an error for a name that is not in the field list, unlike
    // getFieldValue by name, which gave an empty text above. A null handle is refused by
    // getFieldValue too.
    expectMessage([&] { ph->getIntFieldValue(_bstr_t(L"NOPE")); }, "SqlTable::getIntFieldValue. empty pIField");
    expectMessage([&] { ph->getInt64FieldValue(_bstr_t(L"NOPE")); }, "SqlTable::getInt64FieldValue. empty pIField");
    expectMessage([&] { ph->getFloatFieldValue(_bstr_t(L"NOPE")); }, "SqlTable::getFloatFieldValue. empty pIField");
    expectMessage([&] { ph->getFieldValue(static_cast<IField*>(nullptr)); }, "SqlTable::getFieldValue. empty pIField");
}

TEST_F(SqlTableReadTest, OneRecordSetAtATime)
{
    auto ph = table();
    {
        // The table is tied to this record set until the end of the block. Until then reading,
        // explaining and adding are all refused, each with the same message.
        IRecSet first(ph.get());
        ph->OpenForRead(&first, OPEN_TBL_SELECT, 0);
        EXPECT_TRUE(ph->hasRecordSet());
        IRecSet second;
        expectMessage([&] { ph->OpenForRead(&second, OPEN_TBL_SELECT, 0); }, "SqlTable. IRecSet already set.");
        expectMessage([&] { ph->OpenForExplain(&second, L"SELECT 1;"); }, "SqlTable. IRecSet already set.");
        IFieldList fields;
        // The empty field list does not matter here, because initAdd refuses the second record set
        // before it looks at the fields.
        expectMessage([&] { ph->initAdd(&second, &fields); }, "SqlTable. IRecSet already set.");
    }
    // Destroying the record set detached it from the table, which can then be opened again with a
    // new one.
    EXPECT_FALSE(ph->hasRecordSet());
    IRecSet again(ph.get());
    EXPECT_NO_THROW(ph->OpenForRead(&again, OPEN_TBL_SELECT, 0));
    EXPECT_FALSE(ph->isEof());
}

TEST_F(SqlTableReadTest, RowOperationsNeedAnOpenRecordSet)
{
    auto ph = table();
    // Each message carries the name of the method that was called, so the texts differ only there.
    expectMessage([&] { ph->isEof(); }, "SqlTable::isEof. table is not open");
    expectMessage([&] { ph->getNextRow(); }, "SqlTable::getNextRow. table is not open");
    expectMessage([&] { ph->newReadSelect(); }, "SqlTable::newReadSelect. table is not open");
    expectMessage([&] { ph->SetReadBinding(1); }, "SqlTable::SetReadBinding. table is not open");
    expectMessage([&] { ph->writeAddRow(); }, "SqlTable::writeAddRow. table is not open");
    // The count of added rows needs no open record set, and the refused writeAddRow did not raise
    // it.
    EXPECT_EQ(ph->getAddedRowCount(), 0);

    ph->addSelect(L"NAME", L"EQ", L"N1", L"", L"I");
    IRecSet rs(ph.get());
    std::vector<_bstr_t> order{L"NAME"};
    // An open ordered by the caller's columns does not take selections. It fails before the record
    // set is attached, so the table stays free for another open.
    expectMessage([&] { ph->OpenForRead(&rs, &order); }, "SqlTable. selectList not implemented");
    EXPECT_FALSE(ph->hasRecordSet());
}

TEST_F(SqlTableReadTest, NewReadSelectRunsTheCurrentSelectionsAgain)
{
    auto ph = table();
    IRecSet rs(ph.get());
    ph->OpenForRead(&rs, OPEN_TBL_SELECT, 0);
    // Stepping to the second row first makes the return to row number 1 visible further down.
    ph->getNextRow();
    ph->addSelect(L"NAME", L"EQ", L"N2", L"", L"I");
    // The statement is composed anew from the selections as they stand now and runs on the same
    // record set, so no second open is needed.
    ph->newReadSelect();
    EXPECT_EQ(sqlOf(rs), "SELECT * FROM PH WHERE (\"NAME\" = 'N2');");
    EXPECT_EQ(ph->getRowNumber(), _bstr_t(L"1"));
    EXPECT_EQ(ph->getFieldValue(_bstr_t(L"NAME")), _bstr_t(L"N2"));
    // N2 is the only match, so a single step reaches the end.
    ph->getNextRow();
    EXPECT_TRUE(ph->isEof());
}

TEST_F(SqlTableReadTest, BindingReadsStartOverWithEachValue)
{
    auto ph = table();
    IRecSet rs(ph.get());
    // The last argument turns the comparison of the first field into "at least". Binding 1
    // therefore finds TIME 1 and 2, that is N1 and N2.
    ASSERT_EQ(ph->OpenForReadBinding(&rs, L"TIME", L"", true), 0);
    ph->SetReadBinding(1);
    std::vector<std::string> names;
    for (; !ph->isEof(); ph->getNextRow())
        names.push_back(util::toUtf8(ph->getFieldValue(_bstr_t(L"NAME"))));
    EXPECT_EQ(names, (std::vector<std::string>{"N1", "N2"}));
    // A new value restarts the read on the same open statement, even though the loop has just run
    // it to its end.
    ph->SetReadBinding(2);
    EXPECT_EQ(ph->getFieldValue(_bstr_t(L"NAME")), _bstr_t(L"N2"));

    auto pairs = table();
    IRecSet byPair(pairs.get());
    ASSERT_EQ(pairs->OpenForReadBinding(&byPair, L"NAME", L"MONTH", false), 0);
    pairs->SetReadBinding(L"N1", L"202612");
    EXPECT_EQ(pairs->getInt64FieldValue(_bstr_t(L"TIME")), 1);
    // N1 exists, but not with this month. Both values must match, so the read is at its end at
    // once.
    pairs->SetReadBinding(L"N1", L"209901");
    EXPECT_TRUE(pairs->isEof());
    try {
        // An empty first value is refused. Only the end of the message is compared, the part that
        // names the table.
        pairs->SetReadBinding(L"", L"x");
        ADD_FAILURE() << "no exception";
    } catch (const util::TableException& e) {
        EXPECT_THAT(e.what(), EndsWith("table=PH"));
    }

    auto missing = table(L"MISSING");
    IRecSet unprepared(missing.get());
    // A binding open that cannot be prepared reports failure through its return value and does not
    // throw, so callers have to check the result.
    EXPECT_EQ(missing->OpenForReadBinding(&unprepared, L"NAME", L"", false), E_FAIL);
}

TEST_F(SqlTableReadTest, RowIdAccess)
{
    auto byName = table();
    // Both lookups depend on OpenForReadRowId having been called before. On a table that was not
    // opened that way they raise an error.
    expectMessage([&] { byName->getFieldValueRowId(L"N1"); }, "SqlTable::getFieldValueRowId. invalid open");
    expectMessage([&] { byName->getFieldValueUsingRowId(1); }, "SqlTable::getFieldValueUsingRowId. inval open");
    IRecSet rs(byName.get());
    byName->OpenForReadRowId(&rs, L"NAME", L"");
    // The rows were inserted in the order N0, N1, N2 and got the row ids 1 to 3, so N2 is found at
    // 3. A value without a row gives 0.
    EXPECT_EQ(byName->getFieldValueRowId(L"N2"), 3);
    EXPECT_EQ(byName->getFieldValueRowId(L"N0"), 1);
    EXPECT_EQ(byName->getFieldValueRowId(L"missing"), 0);

    auto byRowId = table();
    IRecSet ids(byRowId.get());
    // The opposite direction: the row id is bound and the column named last is returned. Row id 2
    // is the second row, N1, and an id without a row reads as an empty text.
    byRowId->OpenForReadRowId(&ids, L"ROWID", L"NAME");
    EXPECT_EQ(byRowId->getFieldValueUsingRowId(2), _bstr_t(L"N1"));
    EXPECT_EQ(byRowId->getFieldValueUsingRowId(99), _bstr_t(L""));
}

TEST_F(SqlTableReadTest, UnpreparableReadTakesItsFieldsFromTheTableDefinition)
{
    // The definitions have the form that columnDefinition writes, with the quoted name running
    // straight into nvarchar.
    db->ExecuteCommand(L"CREATE TABLE W (\"A\"nvarchar(20) NULL, \"B\"nvarchar(7) NULL);"
                       L"CREATE TABLE M (\"A\"nvarchar(20) NULL, \"B\" int);");
    struct Case {
        const wchar_t* table;
        std::vector<std::pair<std::string, int>> fields;
    };
    // Widths are taken over only when every column has one: W keeps 20 and 7. The int column in M
    // brings the width of both its fields to 0, and both are still reported as nvarchar.
    const Case cases[] = {{L"W", {{"A", 20}, {"B", 7}}}, {L"M", {{"A", 0}, {"B", 0}}}};
    for (const Case& c : cases) {
        auto t = table(c.table);
        // SQLite cannot prepare this statement because the table it names does not exist. The open
        // does not raise an error for it, and the read simply has no rows.
        t->setReadStatement(L"SELECT nothing FROM nowhere;");
        IRecSet rs(t.get());
        t->OpenForRead(&rs, OPEN_TBL_SELECT, 0);
        EXPECT_TRUE(t->isEof());
        // This has to stop the test on a mismatch, since the loop below indexes the field list by
        // the expected count.
        ASSERT_EQ(t->getFieldList()->size(), c.fields.size()) << util::toUtf8(c.table);
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            const IField& field = *(*t->getFieldList())[i];
            EXPECT_EQ(util::toUtf8(field.name), c.fields[i].first);
            EXPECT_EQ(field.sqlType, _bstr_t(L"nvarchar"));
            EXPECT_EQ(field.width, c.fields[i].second) << util::toUtf8(c.table) << " " << c.fields[i].first;
        }
    }
}

// A table that does not exist reads as no rows: nothing to rebuild, nothing thrown.
TEST_F(SqlTableReadTest, MissingTableReadsAsNoRows)
{
    auto missing = table(L"MISSING");
    // The count of a missing table is -1, which keeps it apart from the 0 of a table that exists
    // without rows, as EMPTY shows below.
    EXPECT_EQ(missing->getRowCount(false), -1);
    EXPECT_FALSE(missing->tableExists());
    IRecSet rs(missing.get());
    missing->OpenForRead(&rs, OPEN_TBL_SELECT, 0);
    EXPECT_TRUE(missing->isEof());
    EXPECT_EQ(missing->getFieldCount(), 0);

    EXPECT_EQ(table()->getRowCount(true), 3);
    db->ExecuteCommand(L"CREATE TABLE EMPTY (A);");
    EXPECT_EQ(table(L"EMPTY")->getRowCount(false), 0);
}

TEST_F(SqlTableReadTest, AlterTableAndReleaseOfTheFieldList)
{
    auto ph = table();
    ph->alterTable(L"ADD COLUMN EXTRA int");
    {
        IRecSet rs(ph.get());
        ph->OpenForRead(&rs, OPEN_TBL_SELECT, 0);
        // PH has four columns to begin with, so the added one makes five.
        EXPECT_EQ(ph->getFieldCount(), 5);
    }
    EXPECT_EQ(ph->getFieldCount(), 5) << "the field list outlives the record set";
    // Only release empties the list; the end of the record set did not.
    ph->release();
    EXPECT_EQ(ph->getFieldCount(), 0);
}

// Collects the NAME of every row a chunked read hands over.
struct NameCollector : IRowProc {
    explicit NameCollector(SqlTable& table) : IRowProc(test::silentLogger()), table(table) {}
    void begin() override { ++opens; }
    // The value comes from the table and not from an argument, so this works only while the table
    // stands on the row being handed over.
    void processRow() override { names.push_back(util::toUtf8(table.getFieldValue(_bstr_t(L"NAME")))); }
    bool takeNext() override { return true; }
    void endChunk() override {}

    // A reference, so the table has to outlive the collector.
    SqlTable& table;
    int opens = 0;
    std::vector<std::string> names;
};

TEST_F(SqlTableReadTest, ReadWithProcReadsTheSelectedValues)
{
    auto ph = table();
    NameCollector proc(*ph);
    rfccpp::SelectList month;
    month.addSelect(L"MONTH", L"EQ", L"202612");
    _bstr_t field(L"NAME");
    // N2 is listed twice and N9 matches nothing, so four values give two rows. They arrive in the
    // order of the table, N0 before N2, and not in the order of this list.
    const std::vector<_bstr_t> values{L"N2", L"N0", L"N2", L"N9"};
    // Starts at a value that no read reports, so the check below proves that the count was
    // written.
    int groups = -1;
    ph->readTableWithProc(&proc, &month, &field, &values, &groups);
    EXPECT_EQ(proc.names, (std::vector<std::string>{"N0", "N2"}));
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(proc.opens, 1);
    EXPECT_TRUE(ph->selects().empty()) << "the chunk's selections are gone";
    EXPECT_EQ(ph->getFieldCount(), 0) << "and so is the field list";
    EXPECT_FALSE(ph->hasRecordSet());

    // The table's own selections may be the base selections.
    ph->addSelect(L"TIME", L"GE", L"1", L"", L"I");
    NameCollector all(*ph);
    // The base list is the same object the table keeps its own selections in. The condition TIME
    // >= 1 must still reach the read, which leaves N1 and N2. Without a field and values the read
    // counts as one group.
    ph->readTableWithProc(&all, &ph->selects(), nullptr, nullptr, &groups);
    EXPECT_EQ(all.names, (std::vector<std::string>{"N1", "N2"}));
    EXPECT_EQ(groups, 1);
}

// Reads of a file one of whose pages no longer decrypts: the read fails at that
// page instead of ending as if the rows were all read.
class DamagedFileTest : public SqlTableTest {
protected:
    // Enough rows to spread the table over many pages, so that a page in the middle lies well
    // behind the first rows.
    static constexpr int kRows = 4000;

    void SetUp() override
    {
        SqlTableTest::SetUp();
        if (IsSkipped())
            return;
        fillTable(kRows);
        path = util::toUtf8(db->getDbPath());
        // The page size is asked from SQLite, because the offsets in damagePage are only right if
        // it matches the file.
        pageSize = std::stoll(peer(*db)->exec("PRAGMA page_size;")->rows.at(0).at(0));
        pages = static_cast<long long>(std::filesystem::file_size(path)) / pageSize;
        ASSERT_GT(pages, 20);
    }
    // Flips the bits of the page-type byte of page `index` (0-based). The page
    // cipher is a keystream, so the stored page decrypts to a page whose type
    // SQLite does not know.
    void damagePage(long long index)
    {
        // Opening for both reading and writing keeps the existing content; opening for output
        // alone would cut the file to nothing.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        char type = 0;
        file.seekg(index * pageSize);
        file.read(&type, 1);
        // A table leaf page has type 13 in SQLite, and flipping all bits makes that 242. The index
        // must be at least 1, because the first page starts with the file header and not with its
        // type byte.
        type = static_cast<char>(~type);
        // The read moved the position on by one byte, and a file stream needs a new seek between
        // reading and writing anyway.
        file.seekp(index * pageSize);
        file.write(&type, 1);
        ASSERT_TRUE(file.good());
    }
    static void expectStepFailure(const std::function<void()>& call)
    {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const util::TableException& e) {
            // Only the fixed start of the message is compared; the error text of SQLite follows
            // it.
            EXPECT_THAT(e.what(), ::testing::StartsWith("Error in SQL step while reading. db=PRD_PHD table=PH err="));
        }
    }

    std::filesystem::path path;
    long long pageSize = 0;
    long long pages = 0;
};

TEST_F(DamagedFileTest, ReadFailingMidWayRaises)
{
    damagePage(pages / 2);
    auto ph = table();
    IRecSet rs(ph.get());
    // The open succeeds because the pages needed for the first row are intact.
    ph->OpenForRead(&rs, OPEN_TBL_SELECT, 0);
    int rows = 0;
    expectStepFailure([&] {
        for (; !ph->isEof(); ph->getNextRow())
            ++rows;
    });
    // Some rows were delivered and then the error came. A count of 4000 would mean that the
    // damaged page was never read.
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, kRows);
}

TEST_F(DamagedFileTest, FirstRowThatCannotBeReadRaises)
{
    damagePage(1); // the table's root page
    auto inferring = table();
    IRecSet first(inferring.get());
    // The field list is empty, so the open has to read the first row to find the fields and meets
    // the damage itself.
    expectStepFailure([&] { inferring->OpenForRead(&first, OPEN_TBL_SELECT, 0); });

    auto known = table();
    // With the fields already known the open reads no row. The error then comes from the first
    // call that needs one, here isEof and further down moveTo.
    perfHistFields(*known->getFieldList());
    IRecSet lazy(known.get());
    known->OpenForRead(&lazy, OPEN_TBL_SELECT, 0);
    expectStepFailure([&] { known->isEof(); });

    auto moving = table();
    perfHistFields(*moving->getFieldList());
    IRecSet moved(moving.get());
    moving->OpenForRead(&moved, OPEN_TBL_SELECT, 0);
    expectStepFailure([&] { moving->moveTo(5); });
}

} // namespace
