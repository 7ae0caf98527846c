/*
 * Calls the simulated function modules through a logged-on session, as a client would, and checks
 * their result tables, return codes and raised exceptions. Each test prepares the landscape's
 * image with tables, rows, module settings or rights, logs on, fills a FunctionData made from the
 * module's description and invokes it; the answer comes back in the same object. Changes made to
 * the image or to the user's rights after logon reach an open session in several tests, while
 * others log on again after changing a setting. Failures come in two forms, a code in RCODE or an
 * RfcFailure, depending on the module and its settings.
 */
#include "sapsim/ModuleStores.h"
#include "sapsim/RfcFailure.h"
#include "sapsim/SelectOptions.h"
#include "sapsim/Session.h"
#include "sapsim/SimClock.h"
#include "sapsim/TestLandscape.h"

#include <date/date.h>
#include <functional>
#include <gtest/gtest.h>

using namespace zl::platform::sapsim;

namespace {

// One row of a select option. Conditions that need a single value leave `high` as an empty text;
// BT uses both limits. The members only point to their texts, so they are filled from string
// literals.
struct Criterion {
    const wchar_t* field;
    const wchar_t* sign;
    const wchar_t* option;
    const wchar_t* low;
    const wchar_t* high;
};

// Switches on four add-on modules and fills ZORDERS with four rows of client 100 and one of client
// 200, which a logon to client 100 must not count. The helpers wrap logon, the row count call and
// the filling of selection tables; tests that need another module switch it on themselves.
class AddOnModules : public ::testing::Test {
protected:
    TestLandscape landscape;

    void SetUp() override
    {
        auto image = landscape.image();
        for (const char* module : {"/CORVA/RFC_GET_TABLE_ROW_COUNT", "/CORVA/RFC_GET_NAMETAB",
                                   "/CORVA/RFC_GET_STAD_DATA", "/CORVA/RFC_SCAN_SOURCE"})
            image.setModule(module, true);
        image.defineTable({L"ZORDERS",
                           true,
                           {{L"MANDT", true, L'C', L"CLNT", 3},
                            {L"ORDERNO", true, L'C', L"CHAR", 10},
                            {L"QTY", false, L'I', L"INT4", 10},
                            {L"DAY", false, L'D', L"DATS", 8}}});
        auto writer = image.rowWriter(L"ZORDERS");
        // The quantities 5, 50, 7 and -3 sort differently as numbers and as text, and B10 and B2
        // differ in length, so that wrong comparisons and wrong wildcards change the counts.
        writer.add({"100", "A1", "5", "20240101"});
        writer.add({"100", "A2", "50", "20240215"});
        writer.add({"100", "B10", "7", "20240229"});
        writer.add({"100", "B2", "-3", "20240301"});
        writer.add({"200", "AB", "12", "20231231"});
    }

    // Opens a new session at each call, so a test can log on again after changing the image.
    std::unique_ptr<Session> logon()
    {
        return Session::logon({"sapqas", "00", TestLandscape::kClient, TestLandscape::kUser, TestLandscape::kPassword, ""});
    }

    // Counts the rows of a table that meet the criteria. The table name travels as a selection row
    // of its own, TABC I EQ, in SELECTION_TAB, and the criteria on the fields go into
    // KEY_SELECTION_TAB. The filled object is returned even when the module reports an error code,
    // so callers must look at RCODE before trusting the count.
    FunctionData rowCount(Session& session, const std::wstring& table, const std::vector<Criterion>& criteria)
    {
        FunctionData data(session.functionDescription(L"/CORVA/RFC_GET_TABLE_ROW_COUNT"));
        Record& tabc = data.table(L"SELECTION_TAB").appendRow();
        for (const auto& [field, value] : {std::pair{L"SELNAME", L"TABC"}, {L"KIND", L"S"}, {L"SIGN", L"I"}, {L"OPTION", L"EQ"}})
            tabc.setText(field, value);
        tabc.setText(L"LOW", table);
        addCriteria(data.table(L"KEY_SELECTION_TAB"), criteria);
        session.invoke(data);
        return data;
    }

    // Appends one row per criterion; no criteria leave the table empty. The row count and the ST03
    // tests share it because both modules take selections with the same columns.
    static void addCriteria(Table& selections, const std::vector<Criterion>& criteria)
    {
        for (const auto& c : criteria) {
            Record& row = selections.appendRow();
            row.setText(L"SELNAME", c.field);
            row.setText(L"KIND", L"S");
            row.setText(L"SIGN", c.sign);
            row.setText(L"OPTION", c.option);
            row.setText(L"LOW", c.low);
            row.setText(L"HIGH", c.high);
        }
    }
};

std::wstring trimmedExport(FunctionData& data, const wchar_t* name) { return data.scalars().getTrimmed(name); }

// The key and group of the failure the action raises ("none" when it succeeds).
std::pair<std::wstring, ErrorGroup> failureOf(const std::function<void()>& action)
{
    // Catches RfcFailure alone. Any other exception passes through and fails the test instead of
    // being taken for an answer of the module.
    try {
        action();
    } catch (const RfcFailure& f) {
        return {f.key(), f.group()};
    }
    return {L"none", ErrorGroup::Ok};
}

} // namespace

// Includes on the same field widen the selection, criteria on different fields narrow it, and
// excludes take rows away. The logon client is applied on top of them.
TEST_F(AddOnModules, RowCountEvaluatesSelectOptions)
{
    struct Case {
        const char* label;
        std::vector<Criterion> criteria;
        const wchar_t* rows;
    };
    // Counts refer to the four rows of client 100. QTY GT 6 finds 50 and 7, where a text
    // comparison would miss 50. BT includes both limits and so finds three days. B+ fits B2 but
    // not B10, since the plus stands for exactly one character, and +1* fits A1 and B10. Excluding
    // AB changes nothing, because that order belongs to client 200. Selecting client 200 gives 0,
    // as no row can belong to both clients.
    const Case cases[] = {
        {"no criteria: the logon client only", {}, L"0000000004"},
        {"EQ", {{L"ORDERNO", L"I", L"EQ", L"A2", L""}}, L"0000000001"},
        {"NE", {{L"ORDERNO", L"I", L"NE", L"A2", L""}}, L"0000000003"},
        {"LT numeric", {{L"QTY", L"I", L"LT", L"7", L""}}, L"0000000002"},
        {"LE numeric", {{L"QTY", L"I", L"LE", L"7", L""}}, L"0000000003"},
        {"GT numeric not textual", {{L"QTY", L"I", L"GT", L"6", L""}}, L"0000000002"},
        {"GE", {{L"DAY", L"I", L"GE", L"20240229", L""}}, L"0000000002"},
        {"BT", {{L"DAY", L"I", L"BT", L"20240101", L"20240229", }}, L"0000000003"},
        {"CP star", {{L"ORDERNO", L"I", L"CP", L"A*", L""}}, L"0000000002"},
        {"CP plus", {{L"ORDERNO", L"I", L"CP", L"B+", L""}}, L"0000000001"},
        {"CP plus star", {{L"ORDERNO", L"I", L"CP", L"+1*", L""}}, L"0000000002"},
        {"exclude", {{L"ORDERNO", L"E", L"CP", L"A*", L""}}, L"0000000002"},
        {"include or include", {{L"ORDERNO", L"I", L"EQ", L"A1", L""}, {L"ORDERNO", L"I", L"EQ", L"B2", L""}}, L"0000000002"},
        {"include minus exclude", {{L"ORDERNO", L"I", L"CP", L"A*", L""}, {L"ORDERNO", L"E", L"EQ", L"AB", L""}}, L"0000000002"},
        {"two fields", {{L"MANDT", L"I", L"EQ", L"100", L""}, {L"QTY", L"I", L"GE", L"7", L""}}, L"0000000002"},
        {"unknown field ignored", {{L"NOFIELD", L"I", L"EQ", L"X", L""}}, L"0000000004"},
        {"another client selected", {{L"MANDT", L"I", L"EQ", L"200", L""}}, L"0000000000"},
    };
    auto session = logon();
    for (const auto& c : cases) {
        // The count is exported as text, filled with zeros to ten digits, so it is compared as
        // text.
        FunctionData data = rowCount(*session, L"ZORDERS", c.criteria);
        EXPECT_EQ(data.scalars().getInt(L"RCODE"), 0) << c.label;
        EXPECT_EQ(trimmedExport(data, L"NUM_OF_ROWS"), c.rows) << c.label;
        EXPECT_EQ(trimmedExport(data, L"TABLE_VIEW_FLAG"), L"T") << c.label;
    }
}

// The flag follows the class given in the table definition. The tables are empty, which still
// counts as success with RCODE 0.
TEST_F(AddOnModules, RowCountReportsTheKindOfTable)
{
    auto image = landscape.image();
    for (const auto& [name, tabclass] : {std::pair{L"ZVIEW", L"VIEW"}, std::pair{L"ZPOOL", L"POOL"},
                                         std::pair{L"ZCLUSTER", L"CLUSTER"}, std::pair{L"ZTRANSP", L"TRANSP"}})
        image.defineTable({name, false, {{L"K", true, L'C', L"CHAR", 4}}, tabclass});
    auto session = logon();
    for (const auto& [name, flag] : {std::pair{L"ZVIEW", L"V"}, std::pair{L"ZPOOL", L"P"},
                                     std::pair{L"ZCLUSTER", L"C"}, std::pair{L"ZTRANSP", L"T"}}) {
        FunctionData data = rowCount(*session, name, {});
        EXPECT_EQ(data.scalars().getInt(L"RCODE"), 0);
        EXPECT_EQ(trimmedExport(data, L"TABLE_VIEW_FLAG"), flag);
    }
}

TEST_F(AddOnModules, RowCountFailureAnswers)
{
    auto session = logon();
    FunctionData missing = rowCount(*session, L"ZMISSING", {});
    EXPECT_EQ(missing.scalars().getInt(L"RCODE"), 9);

    // An unknown option is answered with a code and a text that names the option, not with an
    // exception.
    FunctionData badOption = rowCount(*session, L"ZORDERS", {{L"QTY", L"I", L"XX", L"1", L""}});
    EXPECT_EQ(badOption.scalars().getInt(L"RCODE"), 7);
    EXPECT_NE(trimmedExport(badOption, L"RCODE_TEXT").find(L"XX"), std::wstring::npos);

    auto granted = TestLandscape::callingRights();
    // Display is granted for table names starting with ZORD. ZORDERS fits and can still be
    // counted; ZSECRET exists but falls outside the pattern and gives 14, not the 9 of a missing
    // table. The session was opened before the restriction, so rights are checked at the call.
    granted.push_back({"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"ZORD*"}}}});
    landscape.restrict(TestLandscape::kUser, granted);
    EXPECT_EQ(rowCount(*session, L"ZORDERS", {}).scalars().getInt(L"RCODE"), 0);
    landscape.image().defineTable({L"ZSECRET", false, {{L"K", true, L'C', L"CHAR", 4}}});
    EXPECT_EQ(rowCount(*session, L"ZSECRET", {}).scalars().getInt(L"RCODE"), 14);

    // With this setting the module raises an exception for the missing table that gave RCODE 9
    // above.
    landscape.image().setModule("/CORVA/RFC_GET_TABLE_ROW_COUNT", true, "exceptions");
    auto raising = logon();
    EXPECT_EQ(failureOf([&] { rowCount(*raising, L"ZMISSING", {}); }),
              std::pair(std::wstring(L"NOTFOUND"), ErrorGroup::AbapApplicationFailure));
}

TEST(SelectOptionPatterns, StarPlusAndEscape)
{
    EXPECT_TRUE(matchesPattern(L"ZPROG", L"Z*"));
    EXPECT_TRUE(matchesPattern(L"ZPROG", L"*PROG"));
    EXPECT_TRUE(matchesPattern(L"ZPROG", L"Z+ROG"));
    EXPECT_FALSE(matchesPattern(L"ZPROG", L"Z+OG"));
    // The hash sign takes the meaning from the star after it, so A#*B fits the text A*B and
    // nothing else may stand in for the star.
    EXPECT_TRUE(matchesPattern(L"A*B", L"A#*B"));
    EXPECT_FALSE(matchesPattern(L"AXB", L"A#*B"));
    // A star may stand for no characters at all, while a plus needs one.
    EXPECT_TRUE(matchesPattern(L"", L"*"));
    EXPECT_FALSE(matchesPattern(L"", L"+"));
    // No b occurs in the text, so the match must fail. A matcher that tried each way of sharing
    // 5000 characters among 50 stars would practically not finish, so this case also guards the
    // running time.
    EXPECT_FALSE(matchesPattern(std::wstring(5000, L'a'), std::wstring(50, L'*') + L"b"));
}

// Checks the third field, QTY, because it is the first whose offset depends on alignment.
TEST_F(AddOnModules, NametabListsFieldsAndRowLength)
{
    auto session = logon();
    FunctionData data(session->functionDescription(L"/CORVA/RFC_GET_NAMETAB"));
    data.scalars().setText(L"TABLE_VIEW_NAME", L"ZORDERS");
    session->invoke(data);
    Table& fields = data.table(L"GT_NAMTAB");
    ASSERT_EQ(fields.rowCount(), 4u);
    EXPECT_EQ(fields.row(2).getTrimmed(L"FIELDNAME"), L"QTY");
    EXPECT_EQ(fields.row(2).getTrimmed(L"VIEWNAME"), L"ZORDERS");
    // Unicode layout: MANDT 6 bytes, ORDERNO 20, QTY aligned to 28, DAY 16 bytes: 48.
    EXPECT_EQ(fields.row(2).getInt(L"OFFSET"), 28);
    ASSERT_EQ(data.table(L"GT_HEADER").rowCount(), 1u);
    // MANDT and ORDERNO end at 26, which is rounded up to 28 for the integer. QTY takes 4 bytes up
    // to 32, and the 16 bytes of DAY end the row at 48.
    EXPECT_EQ(data.table(L"GT_HEADER").row(0).getInt(L"TABLEN"), 48);

    FunctionData missing(session->functionDescription(L"/CORVA/RFC_GET_NAMETAB"));
    // Here a missing table raises an exception instead of filling a return code.
    missing.scalars().setText(L"TABLE_VIEW_NAME", L"ZMISSING");
    EXPECT_EQ(failureOf([&] { session->invoke(missing); }).first, L"NOT_FOUND");
}

TEST_F(AddOnModules, ScmonCollectCountsRecords)
{
    auto session = logon();
    // Without the table SCMON_VDATA the module still answers, with 0 records.
    FunctionData before(session->functionDescription(L"SCMON_COLLECT"));
    session->invoke(before);
    EXPECT_EQ(before.scalars().getInt(L"NO_OF_RECORDS"), 0);

    landscape.image().defineTable({L"SCMON_VDATA", false, {{L"TRIGID", true, L'N', L"NUMC", 10}}});
    // These rows are written straight into the table with nothing queued, so the 2 expected below
    // is the number of stored records, not of newly published ones.
    landscape.image().rowWriter(L"SCMON_VDATA").add({"1"});
    landscape.image().rowWriter(L"SCMON_VDATA").add({"2"});
    FunctionData after(session->functionDescription(L"SCMON_COLLECT"));
    session->invoke(after);
    EXPECT_EQ(after.scalars().getInt(L"NO_OF_RECORDS"), 2);

    FunctionData starter(session->functionDescription(L"SWNC_COLLECTOR_STARTER"));
    // The collector must also run where there is neither a queue nor a STAD store.
    EXPECT_NO_THROW(session->invoke(starter));
}

TEST_F(AddOnModules, StadDataReturnsTheWindowsRecords)
{
    auto image = landscape.image();
    for (const auto& table : stadResultTables())
        image.defineTable(stadStoreTable(table));
    auto all = image.rowWriter(L"ZSIM_STAD_ALL");
    // The four times lie around the edges of a window from 09:30:00 lasting five minutes. The
    // start belongs to it and the end does not: T1 at 09:30:00 and T2 at 09:34:59 are returned, T0
    // one second before the start and T3 at 09:35:00 are not. Rows may stop after the leading
    // fields.
    all.add({"20240131", "092959", "app1", "T0", "1"});
    all.add({"20240131", "093000", "app1", "T1", "1", "20240131", "093001", "VA01", "SAPMV45A", "D", "0100", "ALICE", "100"});
    all.add({"20240131", "093459", "app1", "T2", "1"});
    all.add({"20240131", "093500", "app1", "T3", "1"});
    image.rowWriter(L"ZSIM_STAD_RFC").add({"20240131", "093100", "app1", "T4", "1", "", "", "", "", "R", "", "BOB",
                                           "100", "Z_FUNC", "SAPLZFG", "C1", "NONE", "20240131093100"});

    auto session = logon();
    FunctionData data(session->functionDescription(L"/CORVA/RFC_GET_STAD_DATA"));
    data.scalars().setText(L"READ_START_DATE", L"20240131");
    data.scalars().setText(L"READ_START_TIME", L"093000");
    // READ_TIME is a length written as hours, minutes and seconds, here five minutes, not the time
    // at which the window ends.
    data.scalars().setText(L"READ_TIME", L"000500");
    session->invoke(data);
    Table& stats = data.table(L"ALL_STATS");
    ASSERT_EQ(stats.rowCount(), 2u);
    EXPECT_EQ(stats.row(0).getTrimmed(L"TRANSID"), L"T1");
    EXPECT_EQ(stats.row(0).getTrimmed(L"TCODE"), L"VA01");
    EXPECT_EQ(stats.row(0).getText(L"ENDTIME"), L"093001");
    EXPECT_EQ(stats.row(1).getTrimmed(L"TRANSID"), L"T2");
    ASSERT_EQ(data.table(L"RFC_STATS").rowCount(), 1u);
    EXPECT_EQ(data.table(L"RFC_STATS").row(0).getTrimmed(L"FUNCTION_NAME"), L"Z_FUNC");
    EXPECT_EQ(data.table(L"WEB_STATS").rowCount(), 0u);

    FunctionData invalid(session->functionDescription(L"/CORVA/RFC_GET_STAD_DATA"));
    // Month 13 makes the start unreadable, which must be raised and not answered with an empty
    // result.
    invalid.scalars().setText(L"READ_START_DATE", L"20241301");
    invalid.scalars().setText(L"READ_START_TIME", L"093000");
    invalid.scalars().setText(L"READ_TIME", L"000500");
    EXPECT_EQ(failureOf([&] { session->invoke(invalid); }).first, L"INVALID_PERIOD");

    auto granted = TestLandscape::callingRights();
    // The right to read every table is not enough for this module; the call succeeds only after
    // S_TOOLS_EX is granted as well. The session stays open throughout.
    granted.push_back(everyValueOf("S_TABU_NAM"));
    landscape.restrict(TestLandscape::kUser, granted);
    EXPECT_EQ(failureOf([&] { session->invoke(data); }).first, L"NO_AUTHORITY");
    granted.push_back({"S_TOOLS_EX", {{"AUTH", {"S_TOOLS_EX_A"}}}});
    landscape.restrict(TestLandscape::kUser, granted);
    EXPECT_EQ(failureOf([&] { session->invoke(data); }).first, L"none");
}

TEST_F(AddOnModules, ScanSourceReportsStatementsWithIncludes)
{
    auto image = landscape.image();
    image.defineTable(sourceStoreTable());
    auto source = image.rowWriter(L"ZSIM_SOURCE");
    // The lines hold the hard cases for finding the end of a statement: a full-line comment, a
    // comment after a statement, several statements on one line, and periods inside literals or in
    // the number 1.5. INCLUDE TYPE names a structure and must not be followed as a program.
    source.add({"ZPROG", "000001", "REPORT zprog."});
    source.add({"ZPROG", "000002", "* FORM commented."});
    source.add({"ZPROG", "000003", "INCLUDE zinc1.  \" the forms"});
    source.add({"ZPROG", "000004", "FORM main. WRITE 'a.b'. ENDFORM."});
    source.add({"ZPROG", "000005", "INCLUDE TYPE zstruct."});
    source.add({"ZPROG", "000006", "COMPUTE x = 1.5.\tMOVE 'end. here' TO y.\"done."});
    source.add({"ZINC1", "000001", "CLASS lcl DEFINITION."});
    source.add({"ZINC1", "000002", "ENDCLASS."});
    source.add({"ZINC1", "000003", "FORM inner."});
    source.add({"ZINC1", "000004", "ENDFORM."});

    auto session = logon();
    FunctionData data(session->functionDescription(L"/CORVA/RFC_SCAN_SOURCE"));
    // Written in lower case while the store has ZPROG, so the module has to find the name
    // regardless of case.
    data.scalars().setText(L"PROGRAM_NAME", L"zprog");
    session->invoke(data);
    Table& rows = data.table(L"CRITICAL_STATEMENTS");
    std::vector<std::wstring> seen;
    for (std::size_t i = 0; i < rows.rowCount(); ++i)
        seen.push_back(rows.row(i).getTrimmed(L"NAME") + L" " + rows.row(i).getTrimmed(L"PARAMETER"));
    // Each entry is the first word of a statement and the word or literal after it, in upper case;
    // a statement without a second word leaves a blank at the end. The statements of ZINC1 stand
    // right after the INCLUDE that names it and are closed by END_INCLUDE, before the scan goes on
    // with ZPROG.
    const std::vector<std::wstring> expected{L"REPORT ZPROG", L"INCLUDE ZINC1", L"CLASS LCL",   L"ENDCLASS ",
                                             L"FORM INNER",   L"ENDFORM ",      L"END_INCLUDE ", L"FORM MAIN",
                                             L"WRITE 'A.B'",  L"ENDFORM ",      L"INCLUDE TYPE",
                                             L"COMPUTE X",    L"MOVE 'END. HERE'"};
    EXPECT_EQ(seen, expected);

    // An unknown program gives an empty table and no exception.
    FunctionData unknown(session->functionDescription(L"/CORVA/RFC_SCAN_SOURCE"));
    unknown.scalars().setText(L"PROGRAM_NAME", L"ZNONE");
    session->invoke(unknown);
    EXPECT_EQ(unknown.table(L"CRITICAL_STATEMENTS").rowCount(), 0u);
}

TEST_F(AddOnModules, SystemTimeFollowsClockOffsetAndZone)
{
    using namespace std::chrono;
    // 22:59:58 plus 3601 seconds is 23:59:59, still on 29 February. One hour more for CET in
    // winter gives 00:59:59 on 1 March, so the date has to move along with the time.
    const sys_seconds base = sys_days{std::chrono::year{2024} / 2 / 29} + hours(22) + minutes(59) + seconds(58);
    setSimClock([base] { return system_clock::time_point(base); });
    auto image = landscape.image();
    image.setAttribute("clock_offset", "3601"); // one hour and one second ahead
    auto session = logon();
    FunctionData data(session->functionDescription(L"GET_SYSTEM_TIME_REMOTE"));
    session->invoke(data);
    EXPECT_EQ(data.scalars().getText(L"K_DATE"), L"20240229");
    EXPECT_EQ(data.scalars().getText(L"K_TIME"), L"235959");
    EXPECT_EQ(data.scalars().getText(L"L_TIME"), L"235959");

    image.setAttribute("time_zone", "CET");
    // A new session is opened after the zone has changed, and its answer is checked against the
    // same fixed clock.
    auto cet = logon();
    FunctionData winter(cet->functionDescription(L"GET_SYSTEM_TIME_REMOTE"));
    cet->invoke(winter);
    EXPECT_EQ(winter.scalars().getText(L"K_DATE"), L"20240301");
    EXPECT_EQ(winter.scalars().getText(L"K_TIME"), L"005959");
    // Takes the fixed clock away again; the EXPECT checks above do not end the test early when
    // they fail, so this line is still reached.
    setSimClock({});
}

TEST_F(AddOnModules, St03DataLeavesOutTheNamesItsSelectionRowsMatch)
{
    auto image = landscape.image();
    image.setModule("/CORVA/RFC_GET_ST03_DATA", true);
    for (const auto& table : st03ResultTables())
        image.defineTable(st03StoreTable(table));
    // Builds the stored form of an entry: the name filled with blanks to 72 characters, then one
    // letter for its type in position 73. In the rows below T marks the transactions and R the
    // programs.
    const auto entry = [](std::string name, char letter) {
        name.resize(72, ' ');
        return name + letter;
    };
    auto appl = image.rowWriter(L"ZSIM_ST03_APPL");
    appl.add({"M", "20240301", "000001", entry("VA01", 'T'), "ALICE", "5"});
    appl.add({"M", "20240301", "000002", entry("ZREPORT", 'R'), "ALICE", "3"});
    appl.add({"M", "20240301", "000003", entry("SAPMV45A", 'R'), "BOB", "2"});
    // Lies in the next month, so the start date must keep it out of each answer.
    appl.add({"M", "20240401", "000004", entry("VA02", 'T'), "BOB", "1"});
    image.rowWriter(L"ZSIM_ST03_RFC").add({"M", "20240301", "000005", "Z_RFC_FUNC", "4", "ALICE"});

    auto session = logon();
    const auto read = [&](const std::wstring& host, const std::vector<Criterion>& criteria) {
        auto data = std::make_unique<FunctionData>(session->functionDescription(L"/CORVA/RFC_GET_ST03_DATA"));
        data->scalars().setText(L"PERIODTYPE", L"M");
        data->scalars().setText(L"HOSTID", host);
        data->scalars().setText(L"STARTDATE", L"20240301");
        addCriteria(data->table(L"SELECTION_TAB"), criteria);
        session->invoke(*data);
        return data;
    };
    // Takes the first 20 characters before trimming, because the type letter at the end of an
    // entry would keep the blanks in between. A blank name becomes empty text: nothing is found,
    // and adding 1 to npos gives 0.
    const auto names = [](FunctionData& data, const wchar_t* table, const wchar_t* field) {
        std::vector<std::wstring> values;
        for (std::size_t i = 0; i < data.table(table).rowCount(); ++i) {
            std::wstring name = data.table(table).row(i).getText(field).substr(0, 20);
            values.push_back(name.erase(name.find_last_not_of(L' ') + 1));
        }
        return values;
    };

    auto all = read(L"TOTAL", {});
    EXPECT_EQ(all->scalars().getInt(L"RCODE"), 0);
    EXPECT_EQ(names(*all, L"APPLICATION_STATISTIC", L"ENTRY_ID"),
              (std::vector<std::wstring>{L"VA01", L"ZREPORT", L"SAPMV45A"}));
    EXPECT_EQ(names(*all, L"RFC_SERVER_STATISTIC", L"FUNC_NAME"), std::vector<std::wstring>{L"Z_RFC_FUNC"});

    // Every row names what to leave out, whatever its sign: "ALL" applies to
    // every type, a type's rows to that type only; patterns ignore case.
    const std::vector<std::wstring> transactionOnly{L"VA01"};
    // Z* under ALL removes ZREPORT and also Z_RFC_FUNC from the RFC table; sapm* under PROG
    // removes SAPMV45A. Only VA01 is left.
    auto excluded = read(L"TOTAL", {{L"ALL", L"E", L"CP", L"Z*", L""}, {L"PROG", L"I", L"CP", L"sapm*", L""}});
    EXPECT_EQ(names(*excluded, L"APPLICATION_STATISTIC", L"ENTRY_ID"), transactionOnly);
    EXPECT_TRUE(names(*excluded, L"RFC_SERVER_STATISTIC", L"FUNC_NAME").empty());
    // SAPM* removes one program, and 0* fits none of the stored names, so the RFC function stays.
    auto defaultQueries = read(L"TOTAL", {{L"ALL", L"I", L"CP", L"SAPM*", L""}, {L"ALL", L"I", L"CP", L"0*", L""}});
    EXPECT_EQ(names(*defaultQueries, L"APPLICATION_STATISTIC", L"ENTRY_ID"),
              (std::vector<std::wstring>{L"VA01", L"ZREPORT"}));
    EXPECT_EQ(names(*defaultQueries, L"RFC_SERVER_STATISTIC", L"FUNC_NAME"), std::vector<std::wstring>{L"Z_RFC_FUNC"});
    // ZREPORT is a program, so the PROG row removes it. The TCOD row with the same name has no
    // transaction to remove, and SAPMV45A stays because EQ compares the whole name.
    auto oneProgram = read(L"TOTAL", {{L"PROG", L"I", L"EQ", L"ZREPORT", L""}, {L"TCOD", L"E", L"EQ", L"ZREPORT", L""}});
    EXPECT_EQ(names(*oneProgram, L"APPLICATION_STATISTIC", L"ENTRY_ID"),
              (std::vector<std::wstring>{L"VA01", L"SAPMV45A"}));

    // Only the system-wide totals are kept.
    EXPECT_EQ(read(L"app1", {})->scalars().getInt(L"RCODE"), 2);
    // Include and exclude signs have the same effect here, but a sign that is neither is refused
    // with an exception.
    EXPECT_EQ(failureOf([&] { read(L"TOTAL", {{L"TCOD", L"X", L"CP", L"*", L""}}); }).first, L"INVALID_SELECTION");
}

TEST_F(AddOnModules, FioriDescriptionsInRowOrder)
{
    auto image = landscape.image();
    image.setModule("/CORVA/RFC_GET_FIORI_DESCS", true);
    auto session = logon();
    // The store table does not exist yet, which must give an empty result and no failure. The same
    // session finds the rows once the table has been defined.
    FunctionData none(session->functionDescription(L"/CORVA/RFC_GET_FIORI_DESCS"));
    session->invoke(none);
    EXPECT_EQ(none.table(L"OUT_O2APPL").rowCount(), 0u);

    image.defineTable(fioriStoreTable());
    // Both rows carry the same application ID, so neither may be dropped or merged as a duplicate.
    image.rowWriter(L"ZSIM_FIORI_APPS").add({"000001", "F0842", "ZFIN_AP"});
    image.rowWriter(L"ZSIM_FIORI_APPS").add({"000002", "F0842", "ZFIN_AP2"});
    FunctionData data(session->functionDescription(L"/CORVA/RFC_GET_FIORI_DESCS"));
    session->invoke(data);
    // Stops the test if the count is wrong, because the next line reads the second row.
    ASSERT_EQ(data.table(L"OUT_O2APPL").rowCount(), 2u);
    EXPECT_EQ(data.table(L"OUT_O2APPL").row(1).getTrimmed(L"WAPA_NAME"), L"ZFIN_AP2");
}
