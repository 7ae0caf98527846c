// DSTable's defaults and refusals, the record set's hold on a table, and the text helpers.
#include "DSTable.h"
#include "sqlite3xt/IRecSet.h"
#include "IRowProc.h"
#include "TableText.h"
#include "rfccpp/Select.h"
#include "table/testing/TableTestSupport.h"
#include "util/AgentExceptions.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using namespace zl::abap;
using namespace zl::abap::table;
using ::testing::HasSubstr;

namespace {

using test::silentLogger;

// Adds only a release counter and a way to attach a record set, so the tests below see the answers
// of DSTable itself.
class PlainTable : public DSTable {
public:
    explicit PlainTable(const _bstr_t& name = L"T") : DSTable(DS_KIND_SQL_TABLE, name, L"", L"", silentLogger()) {}
    // Raised by onRecordSetReleased, so a test can tell one release from none or from several.
    int released = 0;
    void onRecordSetReleased() override { ++released; }
    // Lets a test attach a record set as an open would.
    void attach(IRecSet* recordSet) { recordSet_ = recordSet; }
};

// One expected refusal. The method name and the text are kept apart because they can differ:
// addAddIntField, for example, throws a text that begins with addField.
struct Refusal {
    const char* operation;
    std::function<void(DSTable&)> call;
    std::string text;
};

// Runs every entry of the list through the same checks of message, throwing method and source
// file, so a new refusal needs just one more entry.
TEST(DSTableTest, RefusingDefaultsThrowTheirTextFromTheirOperation)
{
    // Declared before the list because some of its lambdas capture these objects by reference and
    // need them alive while the loop runs.
    IField field;
    IFieldList fields;
    // Overloads get an entry each, so SetReadBinding appears three times; the argument types
    // choose which overload a lambda calls.
    const Refusal refusals[] = {
        {"alterTable", [](DSTable& t) { t.alterTable(L"ADD X"); }, "alterTable. illegal for this table"},
        {"setShared", [](DSTable& t) { t.setShared(true); }, "setShared. illegal except for FileTable"},
        {"readTableWithProc", [](DSTable& t) { t.readTableWithProc(nullptr, nullptr, nullptr, nullptr, nullptr); },
         "readTableWithProc: illegal for non-SAP DS"},
        {"OpenForReadResume", [](DSTable& t) { t.OpenForReadResume(nullptr, nullptr); },
         "OpenForReadResume. illegal for non-SAP DS"},
        {"OpenForReadRowId", [](DSTable& t) { t.OpenForReadRowId(nullptr, L"A", L"B"); },
         "OpenForReadRowId. illegal for non-SQL table"},
        {"OpenForReadBinding", [](DSTable& t) { t.OpenForReadBinding(nullptr, L"A", L"B", true); },
         "OpenForReadBinding. illegal for non-SQL table"},
        {"SetReadBinding", [](DSTable& t) { t.SetReadBinding(1, 2); }, "SetReadBinding. illegal for non-SQL table"},
        {"SetReadBinding", [](DSTable& t) { t.SetReadBinding(1); }, "SetReadBinding. illegal for non-SQL table"},
        {"SetReadBinding", [](DSTable& t) { t.SetReadBinding(L"a", L"b"); },
         "SetReadBinding. illegal for non-SQL table"},
        {"SetIgnoreBadDataType", [](DSTable& t) { t.SetIgnoreBadDataType(true); },
         "SetIgnoreBadDataType. illegal for non-R3 table"},
        {"newReadSelect", [](DSTable& t) { t.newReadSelect(); }, "newReadSelect. illegal for non-SQL table"},
        {"getIntFieldValue", [&](DSTable& t) { t.getIntFieldValue(&field); },
         "getIntFieldValue. illegal for non-SQL DS"},
        {"getFloatFieldValue", [&](DSTable& t) { t.getFloatFieldValue(&field); },
         "getFloatFieldValue. illegal for non-SQL DS"},
        {"getInt64FieldValue", [&](DSTable& t) { t.getInt64FieldValue(&field); },
         "getInt64FieldValue. illegal for non-SQL DS"},
        {"setData", [](DSTable& t) { t.setData(L"<x/>"); }, "setData. illegal for non-XML DS"},
        {"OpenForAppend", [](DSTable& t) { t.OpenForAppend(nullptr); }, "OpenForAppend. illegal for non-File DS"},
        {"setReplaceMode", [](DSTable& t) { t.setReplaceMode(); }, "setReplaceMode. illegal for non-table DS"},
        {"initAdd", [&](DSTable& t) { t.initAdd(nullptr, &fields); }, "initAdd. illegal for non-table DS"},
        {"addColAttr", [](DSTable& t) { t.addColAttr(L"a", L"b", L"c"); }, "addColAttr. illegal for non-XML table"},
        {"addRowAttr", [](DSTable& t) { t.addRowAttr(L"a", L"b"); }, "addAttr. illegal for non-XML table"},
        {"addAddIntField", [&](DSTable& t) { t.addAddIntField(&field, 1); }, "addField. illegal for non-table DS"},
        {"addAddIntField", [](DSTable& t) { t.addAddIntField(_bstr_t(L"A"), 1); },
         "addField. illegal for non-table DS"},
        {"addAddInt64Field", [&](DSTable& t) { t.addAddInt64Field(&field, 1); },
         "addField. illegal for non-table DS"},
        {"addAddInt64Field", [](DSTable& t) { t.addAddInt64Field(_bstr_t(L"A"), 1); },
         "addField. illegal for non-table DS"},
        {"addAddFloatField", [](DSTable& t) { t.addAddFloatField(L"A", 1.5); }, "addField. illegal for non-table DS"},
        {"addAddField", [&](DSTable& t) { t.addAddField(&field, L"v"); }, "addField. illegal for this table type"},
        {"addAddField", [](DSTable& t) { t.addAddField(_bstr_t(L"A"), _bstr_t(L"v")); },
         "addField. illegal for non-table DS"},
        {"addAddFieldAndAttr", [](DSTable& t) { t.addAddFieldAndAttr(L"a", L"b", L"c", L"d"); },
         "addFieldAndAttr. illegal for non-XML DS"},
        {"writeAddRow", [](DSTable& t) { t.writeAddRow(); }, "writeRow. illegal for non-table DS"},
        {"initUpdate", [](DSTable& t) { t.initUpdate(nullptr); }, "initUpdate. illegal for non-table DS"},
        {"addUpdateField", [](DSTable& t) { t.addUpdateField(L"A", L"v"); }, "UpdateField. illegal for non-table DS"},
        {"addIntUpdateField", [](DSTable& t) { t.addIntUpdateField(L"A", 1); },
         "UpdateField. illegal for non-table DS"},
        {"writeUpdateRow", [](DSTable& t) { t.writeUpdateRow(); }, "writeRow. illegal for non-table DS"},
        {"incrField", [](DSTable& t) { t.incrField(L"A"); }, "incrField. illegal for non-xml DS"},
        {"tableExists", [](DSTable& t) { t.tableExists(); }, "tableExists. illegal for DSTable"},
        {"clearAllRows", [](DSTable& t) { t.clearAllRows(); }, "clearAllRows. illegal for DSTable"},
        {"copyFileTable", [](DSTable& t) { t.copyFileTable(nullptr, nullptr); },
         "copyFileTable. must be R3Table to FileTable"},
        {"updateMData", [&](DSTable& t) { t.updateMData(&field); }, "updateMData. illegal for DSTable"},
    };
    // One table serves all entries, which works because a refusal leaves no trace in it; the
    // checks after the loop confirm this.
    PlainTable table;
    for (const Refusal& refusal : refusals) {
        try {
            refusal.call(table);
            // Reached only when the call returns normally. It records the failure without leaving
            // the test, so the remaining entries are still checked.
            ADD_FAILURE() << refusal.operation << " did not refuse";
        } catch (const util::TableException& e) {
            EXPECT_EQ(std::string(e.what()), refusal.text) << refusal.operation;
            // Holds only if the location was taken at the call of refuse. Had it been taken inside
            // refuse, the function name would be that of the helper.
            EXPECT_THAT(e.location().function_name(), HasSubstr(std::string("DSTable::") + refusal.operation));
            EXPECT_THAT(e.location().file_name(), HasSubstr("table/TableImpl.cpp"));
        }
    }
    // Looks at the table after all the refusals together: no row was counted as added and no field
    // appeared.
    EXPECT_EQ(table.getAddedRowCount(), 0);
    EXPECT_TRUE(table.getFieldList()->empty()) << "a refusal changes nothing";
}

// Covers the methods that answer with a neutral value where others refuse: -1 for the row counts
// and limits, end of data, empty text, zero or null.
TEST(DSTableTest, DefaultAnswers)
{
    PlainTable table;
    // Attaching a record set does not count as opening: wasOpened is still false below until
    // OpenForRead has run.
    IRecSet recordSet(&table);
    EXPECT_EQ(table.getRowCount(true), -1);
    EXPECT_EQ(table.getBatchRows(), -1);
    EXPECT_EQ(table.getMaxRows(), -1);
    EXPECT_TRUE(table.isEof());
    EXPECT_EQ(table.getFieldCount(), 0);
    EXPECT_FALSE(table.hasField(L"A"));
    EXPECT_EQ(table.getFieldValue(_bstr_t(L"A")), _bstr_t(L""));
    // The overload that takes a name answers 0, while the one that takes an IField pointer throws;
    // the explicit _bstr_t picks the former.
    EXPECT_EQ(table.getIntFieldValue(_bstr_t(L"A")), 0);
    EXPECT_EQ(table.getInt64FieldValue(_bstr_t(L"A")), 0);
    EXPECT_EQ(table.getTableViewFlag(), _bstr_t(L""));
    EXPECT_EQ(table.getDbConnection(), nullptr);
    EXPECT_EQ(table.getRfcConn(), nullptr);
    EXPECT_EQ(table.getDataSourceKind(), DS_KIND_SQL_TABLE);
    EXPECT_FALSE(table.wasOpened());
    table.OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    EXPECT_TRUE(table.wasOpened());
    // Compares pointers, so both getters must return the very same list and not an equal copy.
    // This is the list copyRows works from when the source is such a table.
    EXPECT_EQ(table.getCopyFieldList(), table.getFieldList());
}

TEST(DSTableTest, NamesAndAttributes)
{
    PlainTable unnamed(L"");
    // The fallback shows in getName only; getTableName still reports the empty name.
    EXPECT_EQ(unnamed.getName(), _bstr_t(L"Default name"));
    EXPECT_EQ(unnamed.getTableName(), _bstr_t(L""));
    unnamed.setName(L"NEW");
    EXPECT_EQ(unnamed.getName(), _bstr_t(L"NEW"));
    EXPECT_EQ(unnamed.getTableName(), _bstr_t(L"NEW"));
    // Tests for a null string, which differs from an empty one: the text is unset until setTextA
    // is called.
    EXPECT_TRUE(!unnamed.getTextA());
    unnamed.setTextA(L"a");
    unnamed.setTextB(L"b");
    EXPECT_EQ(unnamed.getTextA(), _bstr_t(L"a"));
    EXPECT_EQ(unnamed.getTextB(), _bstr_t(L"b"));
}

// Selections and columns belong to the table and not to a record set, so they outlast a record set
// that comes and goes.
TEST(DSTableTest, SelectionsAndColumnsPersistUntilCleared)
{
    PlainTable table;
    table.addSelect(L"OBJECT", L"EQ", L"PROG", L"", L"I");
    table.addSelect(L"OBJ_NAME", L"CP", L"Z*", L"", L"E");
    table.addColumn(L"OBJECT");
    // Stops the test when the size is wrong, because the next lines index the second entry.
    ASSERT_EQ(table.selects().size(), 2u);
    EXPECT_EQ(table.selects()[1].m_Option, _bstr_t(L"CP"));
    EXPECT_EQ(table.selects()[1].m_IncludeExclude, _bstr_t(L"E"));
    // addSelect has no parameter for this member and fills it with an empty text.
    EXPECT_EQ(table.selects()[1].m_Kind, _bstr_t(L""));
    { IRecSet recordSet(&table); }
    // The temporary record set above has been attached and released by now, and both selections
    // are still there.
    EXPECT_EQ(table.selects().size(), 2u);
    table.clearSelects();
    EXPECT_TRUE(table.selects().empty());
    // Clearing the selections must leave the columns alone.
    EXPECT_EQ(table.columns(), std::vector<_bstr_t>{L"OBJECT"});
}

// Adds two fields whose names differ only in case. Each spelling must find its own field, and a
// third spelling finds none.
TEST(DSTableTest, GetIFieldComparesNamesExactly)
{
    PlainTable table;
    table.getFieldList()->addField(L"Name", 10, false);
    table.getFieldList()->addField(L"NAME");
    // Compares pointers, which shows that getIField hands out the list's own field and not a copy.
    EXPECT_EQ(table.getIField(L"Name"), (*table.getFieldList())[0]);
    EXPECT_EQ(table.getIField(L"NAME"), (*table.getFieldList())[1]);
    EXPECT_EQ(table.getIField(L"name"), nullptr);
}

// Follows the hold of a record set on its table from construction through a rejected change to its
// release.
TEST(IRecSetTest, HoldsOneTableAndReleasesIt)
{
    PlainTable first;
    PlainTable second;
    {
        // Lives in an inner scope so that its destructor has run before the checks on the release.
        IRecSet recordSet(&first);
        // Sets the table's pointer back to the record set, so that the null check after the scope
        // proves it was cleared and not merely unset all along.
        first.attach(&recordSet);
        EXPECT_TRUE(first.isInUse());
        EXPECT_EQ(recordSet.sqlData(), nullptr) << "no database connection, no SQL state";
        try {
            // The record set already holds first, so this must throw without letting go of it or
            // taking hold of second.
            recordSet.setTable(&second);
            ADD_FAILURE() << "no exception";
        } catch (const util::TableException& e) {
            EXPECT_EQ(std::string(e.what()), "IRecSet::setTable. table already set.");
        }
        EXPECT_EQ(recordSet.table(), &first);
        EXPECT_FALSE(second.isInUse());
    }
    EXPECT_FALSE(first.isInUse());
    EXPECT_EQ(first.attachedRecordSet(), nullptr);
    // The rejected setTable adds no release: first is let go once, by the destructor, and second
    // was never held.
    EXPECT_EQ(first.released, 1);
    EXPECT_EQ(second.released, 0);

    // A record set built without a table may be given one later; RfcTableReader attaches its table
    // in this way.
    IRecSet late;
    late.setTable(&second);
    EXPECT_TRUE(second.isInUse());
}

// Doubling is blind to its surroundings: two apostrophes become four. Escaping a text twice
// therefore changes it again, so it must be done once per value.
TEST(TableTextTest, EscapeSingleQuotesDoublesApostrophesOnly)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"O'Neil", L"O''Neil"}, {L"''", L"''''"}, {L"", L""}, {L"plain text", L"plain text"}, {L"'a'", L"''a''"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(escapeSingleQuotes(text), _bstr_t(expected)) << util::toUtf8(text);
    // Null must stay null; comparing with an empty text would not show the difference.
    EXPECT_TRUE(!escapeSingleQuotes(_bstr_t()));
}

// The name mixes lower case, an underscore, a digit and an umlaut: letters beyond ASCII are raised
// too, and the rest is kept.
TEST(TableTextTest, ToUpperCopyLeavesTheOriginal)
{
    const _bstr_t name(L"Field_1ä");
    EXPECT_EQ(toUpperCopy(name), _bstr_t(L"FIELD_1Ä"));
    // Copies of a _bstr_t can share one buffer, so converting in place would show up in the
    // original as well.
    EXPECT_EQ(name, _bstr_t(L"Field_1ä"));
    EXPECT_TRUE(!toUpperCopy(_bstr_t()));
}

TEST(DeleteTablesTest, DeletesEveryTableAndEmptiesTheVector)
{
    // Static because a member function of a local class cannot use an automatic variable of the
    // enclosing function.
    static int destroyed = 0;
    struct Counted : PlainTable {
        // Runs only if deleting through an ITable pointer reaches the derived destructor, so the
        // count also checks that destruction is virtual.
        ~Counted() override { ++destroyed; }
    };
    // The null in the middle checks that it is passed over: three entries give two destructor
    // calls, and the table behind the null is still deleted.
    std::vector<ITable*> tables{new Counted, nullptr, new Counted};
    deleteTables(tables);
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(tables.empty());
}

// Fills in the four row steps with stubs and leaves both stop queries alone, so the test sees the
// answers of IRowProc.
struct CountingProc : IRowProc {
    using IRowProc::IRowProc;
    void begin() override {}
    void processRow() override {}
    bool takeNext() override { return true; }
    void endChunk() override {}
};

// A processor that says nothing about stopping must not end a read early, so both queries have to
// answer false.
TEST(IRowProcTest, StopQueriesAnswerFalseByDefault)
{
    CountingProc proc(silentLogger());
    EXPECT_FALSE(proc.stopRequested());
    EXPECT_FALSE(proc.stopOverridden());
}

} // namespace
