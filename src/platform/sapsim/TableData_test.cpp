/*
 * Drives the table-reading function modules the way a remote caller does: fill a request, invoke
 * it on a logged-on session, then decode the returned byte rows with the layout computed from the
 * dictionary. The fixture stores known rows in an image, and the session reads that same system,
 * so a test can change data, modules, rights or code page and see the effect in the next reply.
 * The cases cover batching and resuming, column subsets, client separation, conditions, result
 * codes, authorisations and scripted faults. The last tests also query the authority check
 * directly.
 */
#include "sapsim/ResumingTableRead.h"
#include "sapsim/RfcFailure.h"
#include "sapsim/Session.h"
#include "sapsim/SortKey.h"
#include "sapsim/TestLandscape.h"
#include "sapsim/WhereClause.h"
#include "win/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace zl::platform::sapsim;
using zl::platform::utf8ToWide;
using zl::platform::wideToUtf8;

namespace {

constexpr const wchar_t* kData2 = L"/CORVA/RFC_GET_TABLE_DATA2";
constexpr const wchar_t* kData = L"/CORVA/RFC_GET_TABLE_DATA";

std::wstring trimmed(std::wstring text)
{
    // For an all-blank text the search gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

// Filled by position in the tests, so the order of the members matters. An unset maxRows means
// that the parameter is not passed at all, which differs from passing 0.
struct Request {
    std::wstring table;
    std::wstring callFlag = L"F";
    std::int64_t batch = 0;
    std::optional<std::int64_t> maxRows;
    std::vector<std::wstring> where;
    std::vector<std::pair<std::wstring, std::wstring>> selections; // SELNAME, LOW
    // Not owned: it points into an earlier reply, which has to stay alive until the call is made.
    const Record* lastRow = nullptr;
};

struct Reply {
    FunctionData data;
    int rcode() const { return static_cast<int>(data.scalars().getInt(L"RCODE")); }
    std::wstring text() const { return data.scalars().getTrimmed(L"RCODE_TEXT"); }
    // Keeps the trailing blanks, since one test checks the padding; other users trim it.
    std::wstring rtabName() const { return data.scalars().getText(L"RTAB_NAME"); }
    // The rows' bytes, cut to `rowLength`.
    std::vector<std::string> lines(unsigned rowLength)
    {
        std::vector<std::string> out;
        // The reply names its row table by width class: "64" means that the rows are in SYS1_64.
        // This does not fit a length query, which returns a full table name such as SYS32.
        Table& t = data.table(L"SYS1_" + trimmed(rtabName()));
        for (std::size_t i = 0; i < t.rowCount(); ++i)
            out.push_back(t.row(i).getBytes(L"LINE").substr(0, rowLength));
        return out;
    }
};

class TableData : public ::testing::Test {
protected:
    TestLandscape landscape;
    SystemImage image = landscape.image();

    void SetUp() override
    {
        image.setModule(wideToUtf8(kData2), true);
        image.setModule(wideToUtf8(kData), true);
        // Key (K1, K2 numeric): groups of 25 rows per K1 value.
        image.defineTable({L"ZPAIRS",
                           false,
                           {{L"K1", true, L'C', L"CHAR", 4},
                            {L"K2", true, L'I', L"INT4", 10},
                            {L"TXT", false, L'C', L"CHAR", 12},
                            {L"AMOUNT", false, L'P', L"DEC", 7, 2}}});
        auto writer = image.rowWriter(L"ZPAIRS");
        // Written in descending K2 and unsorted K1 order, so a sorted result cannot come from the
        // insertion order. K2 runs from 25 to -2 without 0, which makes 27 rows per K1 value and
        // 81 in all.
        for (const char* k1 : {"B", "A", "C"})
            for (int k2 = 25; k2 >= -2; --k2)
                if (k2 != 0)
                    writer.add({k1, std::to_string(k2), std::string(k1) + "-" + std::to_string(k2),
                                std::to_string(k2) + ".50"});
        image.defineTable({L"ZCLIENT",
                           true,
                           {{L"MANDT", true, L'C', L"CLNT", 3}, {L"ID", true, L'N', L"NUMC", 6}, {L"NAME", false, L'C', L"CHAR", 8}}});
        // As plain text "10" would sort before "2"; as six digits 000002 comes first. The rows of
        // clients 200 and 300 must stay hidden from a logon to client 100.
        auto clients = image.rowWriter(L"ZCLIENT");
        clients.add({"100", "2", "two"});
        clients.add({"100", "10", "ten"});
        clients.add({"200", "1", "other"});
        clients.add({"300", "3", "third"});
    }

    // Logs on while the fixture is being constructed, before SetUp runs. The session therefore has
    // to pick up modules and tables that are added after its logon.
    std::unique_ptr<Session> session = logon();

    static std::unique_ptr<Session> logon()
    {
        return Session::logon({"sapqas", "00", TestLandscape::kClient, TestLandscape::kUser, TestLandscape::kPassword, ""});
    }

    Reply call(const Request& r, const wchar_t* module = kData2)
    {
        return callOn(*session, r, module);
    }

    static Reply callOn(Session& s, const Request& r, const wchar_t* module = kData2)
    {
        // Request and answer share one FunctionData: the parameters are set in it, invoke fills in
        // the results, and the whole object is returned.
        Reply a{FunctionData(s.functionDescription(module))};
        FunctionData& d = a.data;
        d.scalars().setText(L"TABLE_NAME", r.table);
        d.scalars().setText(L"CALL_FLAG", r.callFlag);
        d.scalars().setText(L"BATCH_SIZE", std::to_wstring(r.batch));
        // A module variant may lack MAX_ROWS, so the description is asked first and the limit is
        // dropped when there is no such parameter.
        if (r.maxRows && d.description().parameterIndex(L"MAX_ROWS")) {
            d.scalars().setInt(L"MAX_ROWS", *r.maxRows);
            d.markSupplied(L"MAX_ROWS");
        }
        if (r.lastRow) {
            d.structure(L"LAST_ROW").assign(*r.lastRow);
            d.markSupplied(L"LAST_ROW");
        }
        for (const auto& line : r.where)
            d.table(L"WHERE_CLAUSE_TAB").appendRow().setText(L"LINE", line);
        for (const auto& [name, low] : r.selections) {
            // One row per selection, each an including single value. Repeating a name adds another
            // row, which is how several columns or alternative generic keys are passed.
            Record& row = d.table(L"KEY_SELECTION_TAB").appendRow();
            row.setText(L"SELNAME", name);
            row.setText(L"KIND", L"S");
            row.setText(L"SIGN", L"I");
            row.setText(L"OPTION", L"EQ");
            row.setText(L"LOW", low);
        }
        // A refused or scripted failure leaves here as an RfcFailure; problems found by the module
        // itself come back in RCODE.
        s.invoke(d);
        return a;
    }

    // Field texts of delivered rows, decoded with the table's own layout.
    std::vector<std::vector<std::wstring>> rowsOf(Reply& a, const TableDefinition& delivered)
    {
        // The definition passed in must list exactly the delivered fields in their order, because
        // a missing or extra field shifts the offsets after it. The encoding is read from the
        // image now, so a changed code page is respected.
        const TableLayout layout = tableLayout(delivered, image.attributes().encoding());
        std::vector<std::vector<std::wstring>> out;
        for (const auto& line : a.lines(layout.rowLength)) {
            auto values = decodeRow(layout, line);
            for (auto& v : values)
                v = trimmed(v);
            out.push_back(values);
        }
        return out;
    }
    std::vector<std::vector<std::wstring>> rowsOf(Reply& a, const wchar_t* table)
    {
        return rowsOf(a, *image.tableDefinition(table));
    }

    // Reads the whole table the way the agent's batched reader does.
    std::vector<std::vector<std::wstring>> readInBatches(const wchar_t* table, std::int64_t batch,
                                                         std::int64_t* skipped = nullptr,
                                                         const std::vector<std::wstring>& columns = {})
    {
        TableDefinition delivered = *image.tableDefinition(table);
        if (!columns.empty())
            std::erase_if(delivered.fields, [&](const DictField& f) {
                // Key fields stay in the layout even when they were not asked for, because the
                // module delivers them with any column subset.
                return !f.key && std::find(columns.begin(), columns.end(), f.name) == columns.end();
            });
        const TableLayout layout = tableLayout(delivered, image.attributes().encoding());
        // Takes over the resuming between batches; the loop below just decodes what each step
        // delivers.
        ResumingTableRead read(*session, table, batch, columns);
        std::vector<std::vector<std::wstring>> all;
        // The row limit ends the loop if resuming stops making progress and delivers the same rows
        // again. It lies far above the 81 rows of the largest table read here.
        while (read.next() && all.size() < 100000) {
            EXPECT_EQ(read.rcode(), 0);
            for (const auto& row : read.rows()) {
                auto values = decodeRow(layout, row);
                for (auto& v : values)
                    v = trimmed(v);
                all.push_back(values);
            }
        }
        if (skipped)
            *skipped = read.skippedRows();
        return all;
    }
};

std::vector<std::vector<std::wstring>> sortedByKey(std::vector<std::vector<std::wstring>> rows)
{
    // Compares K2 as a number, so -2 < 1 < 10. stoi throws for other text, so this suits tables
    // whose second column is numeric.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::pair(a[0], std::stoi(a[1])) < std::pair(b[0], std::stoi(b[1]));
    });
    return rows;
}

} // namespace

TEST_F(TableData, FirstBatchDeliversRowsInNumericKeyOrderWithMetadata)
{
    Reply a = call({L"ZPAIRS", L"F", 5});
    ASSERT_EQ(a.rcode(), 0) << a.text();
    // Unicode layout: K1 8 bytes, K2 at 8, TXT 24 bytes at 12, AMOUNT 4 bytes at 36: 40 bytes, class 64.
    EXPECT_EQ(trimmed(a.rtabName()), L"64");
    const auto rows = rowsOf(a, L"ZPAIRS");
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<std::wstring> k2s = {rows[0][1], rows[1][1], rows[2][1], rows[3][1], rows[4][1]};
    // Numeric order. As text, "-1" would come before "-2". There is no 0 in the data, so 1 follows
    // -1.
    EXPECT_EQ(k2s, (std::vector<std::wstring>{L"-2", L"-1", L"1", L"2", L"3"}));
    EXPECT_EQ(rows[0][0], L"A");
    EXPECT_EQ(rows[0][3], L"-2.50");
    // The line has the full width of its class although the row fills 40 bytes, which is why the
    // helper cuts it before decoding.
    EXPECT_EQ(a.data.table(L"SYS1_64").row(0).getBytes(L"LINE").size(), 64u);
    EXPECT_EQ(a.data.table(L"SYS_HDRTAB").row(0).getTrimmed(L"CLIDEP"), L"");
    Table& namtab = a.data.table(L"SYS_NAMTAB");
    ASSERT_EQ(namtab.rowCount(), 4u);
    EXPECT_EQ(namtab.row(3).getTrimmed(L"FIELDNAME"), L"AMOUNT");
    EXPECT_EQ(namtab.row(3).getInt(L"FOFFSET"), 36);
    // Seven digits and a sign take half a byte each: 8 / 2 = 4 bytes.
    EXPECT_EQ(namtab.row(3).getInt(L"INTLEN"), 4);
    EXPECT_EQ(namtab.row(1).getTrimmed(L"KEYFLAG"), L"X");
    EXPECT_EQ(namtab.row(1).getTrimmed(L"INTTYPE"), L"I");
}

TEST_F(TableData, ResumingOverManyBatchesReturnsEveryRowOnceInKeyOrder)
{
    std::vector<std::vector<std::wstring>> expected;
    image.forEachRow(L"ZPAIRS", [&](const std::vector<std::string>& r) {
        expected.push_back({utf8ToWide(r[0]), utf8ToWide(r[1]), utf8ToWide(r[2]), utf8ToWide(r[3])});
        return true;
    });
    ASSERT_EQ(expected.size(), 81u);
    EXPECT_EQ(expected, sortedByKey(expected)); // the image's own order is the numeric key order
    // Covers single rows, sizes that do and do not divide 81, exactly one K1 group (27), the whole
    // table, and more than the table.
    for (const std::int64_t batch : {1, 2, 7, 10, 27, 81, 100}) {
        std::int64_t skipped = 0;
        auto rows = readInBatches(L"ZPAIRS", batch, &skipped);
        std::vector<std::vector<std::wstring>> keys, expectedKeys;
        for (const auto& r : rows)
            keys.push_back({r[0], r[1], r[2]});
        for (const auto& r : expected)
            expectedKeys.push_back({r[0], r[1], r[2]});
        EXPECT_EQ(keys, expectedKeys) << "batch " << batch;
        // With fewer than 81 rows per batch a further call is needed, and it passes over rows that
        // were already delivered. From 81 on, one batch can hold everything, so nothing is
        // asserted.
        if (batch < 81) {
            EXPECT_GT(skipped, 0) << "batch " << batch;
        }
    }
}

TEST_F(TableData, LastRowSkipsWhatWasDeliveredAndCountsIt)
{
    Reply first = call({L"ZPAIRS", L"F", 30});
    // 30 rows are the 27 of A plus B/-2, B/-1 and B/1.
    ASSERT_EQ(rowsOf(first, L"ZPAIRS").back()[0], L"B"); // A has 27 rows
    Request next{L"ZPAIRS", L" ", 5};
    // The condition starts again at the first A row, so all 30 delivered rows match once more and
    // must be skipped by LAST_ROW. Delivery then goes on with B/2.
    next.where = {L"( K1 GE 'A' )"};
    // Points into the first reply, which therefore has to outlive the calls below.
    next.lastRow = &first.data.structure(L"LAST_ROW");
    Reply second = call(next);
    ASSERT_EQ(second.rcode(), 0);
    EXPECT_EQ(second.data.scalars().getInt(L"SKIPPED_ROWS"), 30);
    const auto rows = rowsOf(second, L"ZPAIRS");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0] + L"/" + rows[0][1], L"B/2");

    for (const wchar_t* flag : {L"F", L"G"}) { // a first batch ignores LAST_ROW
        next.callFlag = flag;
        Reply again = call(next);
        EXPECT_EQ(again.data.scalars().getInt(L"SKIPPED_ROWS"), 0);
        // Delivery starts again at A/-2 although LAST_ROW is still supplied.
        EXPECT_EQ(rowsOf(again, L"ZPAIRS")[0][1], L"-2");
    }
}

TEST_F(TableData, BatchSizeAndMaxRowsLimitDeliveredRows)
{
    struct Case {
        std::int64_t batch;
        std::optional<std::int64_t> maxRows;
        const char* variant;
        std::size_t rows;
    };
    // The smaller of the two limits wins, as in 10 and 4 giving 4, or 3 and 11 giving 3. Zero
    // means no limit for either, hence 81. In the last case the variant has no MAX_ROWS, the
    // helper drops the 4, and the batch size of 10 decides.
    const Case cases[] = {
        {10, std::nullopt, "", 10}, {10, 4, "", 4},    {3, 11, "", 3},  {0, std::nullopt, "", 81},
        {0, 7, "", 7},              {0, 0, "", 81},    {10, 4, "no_max_rows", 10},
    };
    for (const auto& c : cases) {
        image.setModule(wideToUtf8(kData2), true, c.variant);
        // Logs on again after the variant was set; the next check confirms that the description
        // read by this session fits the variant.
        auto s = logon();
        EXPECT_EQ(s->functionDescription(kData2)->parameterIndex(L"MAX_ROWS").has_value(),
                  std::string(c.variant).empty());
        Reply a = callOn(*s, {L"ZPAIRS", L"F", c.batch, c.maxRows});
        EXPECT_EQ(rowsOf(a, L"ZPAIRS").size(), c.rows) << c.batch << " " << c.variant;
    }
}

TEST_F(TableData, ColumnSubsetKeepsKeysInDictionaryOrderWithOwnOffsets)
{
    // Call flag C asks for the row width: the reply names the table of that class and carries no
    // rows.
    Request r{L"ZPAIRS", L"C"};
    r.selections = {{L"FLDS", L"AMOUNT"}};
    Reply length = call(r);
    ASSERT_EQ(length.rcode(), 0);
    // K1 8 bytes, K2 4 at 8, AMOUNT 4 at 12: 16 bytes, class 32.
    EXPECT_EQ(trimmed(length.rtabName()), L"SYS32");
    // The first blank follows the five characters of SYS32, so the name comes back padded.
    EXPECT_EQ(length.rtabName().find(L' '), 5u);
    EXPECT_EQ(length.data.table(L"SYS32").rowCount(), 0u);

    r.callFlag = L"F";
    r.batch = 30;
    Reply a = call(r);
    ASSERT_EQ(a.rcode(), 0);
    EXPECT_EQ(trimmed(a.rtabName()), L"32");
    Table& namtab = a.data.table(L"SYS_NAMTAB");
    ASSERT_EQ(namtab.rowCount(), 3u);
    EXPECT_EQ(namtab.row(2).getTrimmed(L"FIELDNAME"), L"AMOUNT");
    // AMOUNT moves from offset 36 to 12, because the 24 bytes of TXT before it are gone.
    EXPECT_EQ(namtab.row(2).getInt(L"FOFFSET"), 12);
    TableDefinition subset = *image.tableDefinition(L"ZPAIRS");
    // Drops TXT, so that the decoding layout matches the rows that were delivered.
    subset.fields.erase(subset.fields.begin() + 2);
    const auto rows = rowsOf(a, subset);
    ASSERT_EQ(rows.size(), 30u);
    // The 30th row is the third of B, after B/-2 and B/-1.
    EXPECT_EQ(rows[29][0] + L"/" + rows[29][1] + L"/" + rows[29][2], L"B/1/1.50");

    const auto batches = readInBatches(L"ZPAIRS", 4, nullptr, {L"AMOUNT"});
    ASSERT_EQ(batches.size(), 81u);
    EXPECT_EQ(batches[80][0] + L"/" + batches[80][1] + L"/" + batches[80][2], L"C/25/25.50");

    // The table-data module without columns delivers whole rows.
    Reply whole = call(r, kData);
    EXPECT_EQ(trimmed(whole.rtabName()), L"64");
    EXPECT_EQ(whole.data.table(L"SYS_NAMTAB").rowCount(), 4u);

    // One unknown name fails the whole request although AMOUNT is valid, and the metadata then
    // describes all four fields.
    r.selections.push_back({L"FLDS", L"NOSUCH"});
    Reply unknown = call(r);
    EXPECT_EQ(unknown.rcode(), 10);
    EXPECT_EQ(unknown.data.table(L"SYS_NAMTAB").rowCount(), 4u);
}

TEST_F(TableData, ClientDependentTablesShowTheLogonClientOnly)
{
    Reply a = call({L"ZCLIENT", L"F", 0});
    ASSERT_EQ(a.rcode(), 0);
    EXPECT_EQ(a.data.table(L"SYS_HDRTAB").row(0).getTrimmed(L"CLIDEP"), L"X");
    const auto rows = rowsOf(a, L"ZCLIENT");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], L"000002"); // NUMC orders by its digits
    EXPECT_EQ(rows[1][1], L"000010");

    Request other{L"ZCLIENT", L"F", 0};
    // Client 200 does have a row, but a condition on MANDT narrows the logon client's rows and
    // cannot widen them.
    other.where = {L"MANDT = '200'"};
    // The helper takes a non-const reference, which a temporary cannot bind to. Dereferencing the
    // pointer gives an lvalue that lives until the statement ends.
    EXPECT_TRUE(rowsOf(*std::make_unique<Reply>(call(other)), L"ZCLIENT").empty());
    // The short literal still finds 000010, so it is compared as a NUMC value and not as raw text.
    other.where = {L"ID = '10'"};
    Reply byId = call(other);
    ASSERT_EQ(rowsOf(byId, L"ZCLIENT").size(), 1u);

    // One row per batch forces a resume between the two rows, with the client as part of the key.
    const auto batches = readInBatches(L"ZCLIENT", 1);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1][2], L"ten");
}

TEST_F(TableData, GenericKeySelectionMatchesTheKeyAfterTheClient)
{
    image.defineTable({L"ZGEN",
                       true,
                       {{L"MANDT", true, L'C', L"CLNT", 3},
                        {L"A", true, L'C', L"CHAR", 3},
                        {L"B", true, L'C', L"CHAR", 4},
                        {L"V", false, L'C', L"CHAR", 2}}});
    auto w = image.rowWriter(L"ZGEN");
    w.add({"100", "AB", "X1", "1"});
    w.add({"100", "AB", "Y1", "2"});
    w.add({"100", "ABC", "X1", "3"});
    w.add({"200", "AB", "X1", "4"});
    Request r{L"ZGEN", L"F", 0};
    // A is three characters wide, so "AB X" means A = "AB " and a B that starts with X. Row 3 has
    // a C where the blank is needed, row 2 starts B with Y, and row 4 belongs to client 200. The
    // criterion on A has no effect beside the generic key.
    r.selections = {{L"TABK", L"AB X"}, {L"A", L"ignored criterion"}};
    Reply a = call(r);
    const auto rows = rowsOf(a, L"ZGEN");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], L"1");

    r.selections = {{L"TABK", L"AB"}};
    // Without the trailing blank the prefix covers both AB and ABC, so the three rows of client
    // 100 match.
    EXPECT_EQ(rowsOf(*std::make_unique<Reply>(call(r)), L"ZGEN").size(), 3u);
    // The second key asks for A = ABC with a B starting with Y. No row has that, so the one match
    // comes from the first key.
    r.selections = {{L"TABK", L"AB X"}, {L"TABK", L"ABCY"}}; // alternatives
    EXPECT_EQ(rowsOf(*std::make_unique<Reply>(call(r)), L"ZGEN").size(), 1u);

    // Over a numeric key field the generic key holds its text padded to its length.
    Request pairs{L"ZPAIRS", L"F", 0};
    // K1 takes four characters, so "B" is followed by three blanks before the text of K2 begins.
    pairs.selections = {{L"TABK", L"B   25"}};
    const auto b25 = rowsOf(*std::make_unique<Reply>(call(pairs)), L"ZPAIRS");
    ASSERT_EQ(b25.size(), 1u);
    EXPECT_EQ(b25[0][2], L"B-25");
}

TEST_F(TableData, ResultCodes)
{
    image.defineTable({L"ZVIEW", false, {{L"K", true, L'C', L"CHAR", 4}}, L"VIEW"});
    image.defineTable({L"ZSTRING", false, {{L"K", true, L'C', L"CHAR", 4}, {L"S", false, L'g', L"STRG", 0}}});
    // The row needs 8 bytes for K in this Unicode system and 65,000 raw bytes, 65,008 in all,
    // which is refused as too wide.
    image.defineTable({L"ZWIDE",
                       false,
                       {{L"K", true, L'C', L"CHAR", 4},
                        {L"W1", false, L'X', L"RAW", 32000},
                        {L"W2", false, L'X', L"RAW", 32000},
                        {L"W3", false, L'X', L"RAW", 1000}}});
    struct Case {
        const char* label;
        Request request;
        int rcode;
        bool metadata;
    };
    Request badWhere{L"ZPAIRS", L"F", 10};
    badWhere.where = {L"( K1 EQ 'A'"};
    Request badColumn{L"ZPAIRS", L"F", 10};
    badColumn.selections = {{L"FLDS", L"NOPE"}};
    // The string field blocks the read when it would be delivered; with K alone selected the same
    // table can be read.
    Request stringsLeftOut{L"ZSTRING", L"F", 10};
    stringsLeftOut.selections = {{L"FLDS", L"K"}};
    // The last member says whether header and field rows are expected. They are missing just for
    // the unknown table; the other failures still describe the table. A result without rows is a
    // success with RCODE 0.
    const Case cases[] = {
        {"unknown table", {L"ZNONE", L"F", 10}, 3, false},
        {"unknown column", badColumn, 10, true},
        {"row too wide", {L"ZWIDE", L"F", 10}, 10, true},
        {"view", {L"ZVIEW", L"F", 10}, 16, true},
        {"string field", {L"ZSTRING", L"F", 10}, 30, true},
        {"string field left out", stringsLeftOut, 0, true},
        {"invalid where", badWhere, 40, true},
        {"empty result", {L"ZCLIENT", L"F", 10, std::nullopt, {L"NAME = 'nobody'"}}, 0, true},
    };
    for (const auto& c : cases) {
        Reply a = call(c.request);
        EXPECT_EQ(a.rcode(), c.rcode) << c.label << ": " << wideToUtf8(a.text());
        EXPECT_EQ(a.data.table(L"SYS_HDRTAB").rowCount(), c.metadata ? 1u : 0u) << c.label;
        EXPECT_EQ(a.data.table(L"SYS_NAMTAB").rowCount() > 0, c.metadata) << c.label;
        if (c.rcode) {
            EXPECT_FALSE(a.text().empty()) << c.label;
        }
    }
}

std::vector<Authorization> plus(std::vector<Authorization> base, const std::vector<Authorization>& more)
{
    // The base list is taken by value, so the rights built up here do not alter the caller's list.
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

TEST_F(TableData, AuthorizationCodes)
{
    // ACTVT 03 is display and 02 is change; reading a table requires display.
    const Authorization namPairs{"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"ZPAIRS"}}}};
    // Grants display by table group instead of by name; ZCLIENT is covered by &NC& here.
    const Authorization disAll{"S_TABU_DIS", {{"ACTVT", {"03"}}, {"DICBERCLS", {"&NC&"}}}};
    struct Case {
        const char* label;
        std::vector<Authorization> granted;
        const wchar_t* table;
        int rcode;
    };
    // Three codes are told apart: 14 for no right to the table, 20 when S_RFC covers the function
    // group alone, and 21 for no display right in S_TABU_RFC. In the split case one authorisation
    // has the right activity and the other the right table. Values from two authorisations are not
    // combined, so the result is 14.
    const Case cases[] = {
        {"S_TABU_NAM for the table", plus(TestLandscape::callingRights(), {namPairs}), L"ZPAIRS", 0},
        {"S_TABU_NAM for another table", plus(TestLandscape::callingRights(), {namPairs}), L"ZCLIENT", 14},
        {"S_TABU_DIS for the group", plus(TestLandscape::callingRights(), {disAll}), L"ZCLIENT", 0},
        {"S_TABU_NAM pattern", plus(TestLandscape::callingRights(), {{"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"ZP*"}}}}}),
         L"ZPAIRS", 0},
        {"S_TABU_NAM change only", plus(TestLandscape::callingRights(), {{"S_TABU_NAM", {{"ACTVT", {"02"}}, {"TABLE", {"*"}}}}}),
         L"ZPAIRS", 14},
        {"fields split over two authorisations",
         plus(TestLandscape::callingRights(), {{"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"ZOTHER"}}}},
                                {"S_TABU_NAM", {{"ACTVT", {"02"}}, {"TABLE", {"ZPAIRS"}}}}}),
         L"ZPAIRS", 14},
        {"S_TABU_NAM without ACTVT", plus(TestLandscape::callingRights(), {{"S_TABU_NAM", {{"TABLE", {"ZPAIRS"}}}}}), L"ZPAIRS",
         14},
        {"S_RFC for the function group only",
         {{"S_RFC", {{"RFC_TYPE", {"FUGR"}}, {"RFC_NAME", {"*"}}, {"ACTVT", {"16"}}}},
          everyValueOf("/CORVA/OBJ"),
          {"S_TABU_RFC", {{"ACTVT", {"03"}}}},
          namPairs},
         L"ZPAIRS", 20},
        {"no S_TABU_RFC", {everyValueOf("S_RFC"), everyValueOf("/CORVA/OBJ"), namPairs}, L"ZPAIRS", 21},
        {"S_TABU_RFC change only",
         {everyValueOf("S_RFC"), everyValueOf("/CORVA/OBJ"), {"S_TABU_RFC", {{"ACTVT", {"02"}}}}, namPairs},
         L"ZPAIRS", 21},
    };
    for (const auto& c : cases) {
        // The session stays the same for all cases, so new rights have to count from the next call
        // without another logon.
        landscape.restrict(TestLandscape::kUser, c.granted);
        Reply reply = call({c.table, L"F", 10});
        EXPECT_EQ(reply.rcode(), c.rcode) << c.label;
        EXPECT_EQ(reply.data.table(L"SYS_HDRTAB").rowCount(), 1u) << c.label; // metadata whatever the RCODE
        if (c.rcode) {
            EXPECT_EQ(reply.data.table(L"SYS1_32").rowCount(), 0u) << c.label;
        }
    }
}

TEST_F(TableData, RemoteCallAndAddOnAuthorizationAreCheckedBeforeTheModule)
{
    // Returns the failure of a refused call. If the call goes through, the result is a marker with
    // the key NONE, so the checks below fail on the key instead of on an uncaught exception.
    const auto failureOf = [&](const std::vector<Authorization>& granted) {
        landscape.restrict(TestLandscape::kUser, granted);
        try {
            call({L"ZPAIRS", L"F", 10});
        } catch (const RfcFailure& f) {
            return f;
        }
        return RfcFailure::abapException(L"NONE");
    };
    // Gives access to RFC1 alone, which is enough to read the description but not to call the
    // module, so the refusal comes from the call itself.
    const Authorization descriptions{"S_RFC", {{"RFC_TYPE", {"FUGR"}}, {"RFC_NAME", {"RFC1"}}, {"ACTVT", {"16"}}}};
    const RfcFailure noRfc = failureOf({descriptions, everyValueOf("/CORVA/OBJ"), everyValueOf("S_TABU_DIS")});
    EXPECT_EQ(noRfc.group(), ErrorGroup::AbapRuntimeFailure);
    EXPECT_EQ(noRfc.key(), L"RFC_ERROR_SYSTEM_FAILURE");
    EXPECT_EQ(noRfc.message(), L"User TESTER has no RFC authorization for function module " + std::wstring(kData2));

    // Remote calls are fully allowed here, but the add-on's own object is granted for component
    // EXT alone. The failure is therefore an application failure and no longer a runtime failure.
    const RfcFailure otherComponent =
        failureOf({everyValueOf("S_RFC"), {"/CORVA/OBJ", {{"/CORVA/CMP", {"EXT"}}, {"ACTVT", {"16"}}}}});
    EXPECT_EQ(otherComponent.group(), ErrorGroup::AbapApplicationFailure);
    EXPECT_EQ(otherComponent.key(), L"NO_ZEPHLANE_AUTHORIZATION");

    // Refused calls are logged too, with the failure key as their result, so the last two entries
    // belong to the two attempts above.
    const auto log = image.callLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].result, "RFC_ERROR_SYSTEM_FAILURE");
    EXPECT_EQ(log.back().result, "NO_ZEPHLANE_AUTHORIZATION");

    // The description itself is looked up remotely: without RFC1 it is refused too.
    landscape.restrict(TestLandscape::kUser, {});
    try {
        // Asks for kData because this session has read the description of kData2 alone so far.
        session->functionDescription(kData);
        FAIL() << "description read without S_RFC";
    } catch (const RfcFailure& f) {
        EXPECT_EQ(f.key(), L"RFC_ERROR_SYSTEM_FAILURE");
        EXPECT_NE(f.message().find(L"RFC_GET_FUNCTION_INTERFACE"), std::wstring::npos);
    }
}

TEST_F(TableData, ScriptedFaultsApply)
{
    // Fires on the second call of this module, once. Group 2 arrives as a runtime failure.
    image.addFault({wideToUtf8(kData2), 2, 1, "error", 2, "TIME_OUT", "Time limit exceeded", 0});
    EXPECT_EQ(call({L"ZPAIRS", L"F", 10}).rcode(), 0);
    try {
        call({L"ZPAIRS", L"F", 10});
        FAIL() << "no fault";
    } catch (const RfcFailure& f) {
        EXPECT_EQ(f.key(), L"TIME_OUT");
        EXPECT_EQ(f.group(), ErrorGroup::AbapRuntimeFailure);
    }
    Request r{L"ZPAIRS", L"F", 10};
    // Trailing blanks are cut in the log and leading ones are kept, so the middle line is logged
    // as " AND".
    r.where = {L"( K1 = 'A' )", L" AND  ", L"( K2 GE '3' )"};
    EXPECT_EQ(call(r).rcode(), 0);
    const auto log = image.callLog();
    EXPECT_EQ(log.back().whereLines, "( K1 = 'A' )\n AND\n( K2 GE '3' )");
    // Entry 1 is the second call: the failed call is logged, and the successful description
    // lookups add no entries.
    EXPECT_EQ(log[1].result, "TIME_OUT");
}

TEST_F(TableData, Dd03lAnswersTheReadersFieldQuestion)
{
    const auto fieldRows = [&](const wchar_t* field) {
        // A batch of two is enough to tell the three answers apart: no such field, exactly one, or
        // more than one.
        Request r{L"DD03L", L"F", 2};
        r.where = {L"( TABNAME EQ 'ZPAIRS' ) AND ( FIELDNAME EQ '" + std::wstring(field) + L"' AND AS4LOCAL = 'A' )"};
        Reply a = call(r, kData);
        EXPECT_EQ(a.rcode(), 0);
        return rowsOf(a, L"DD03L").size();
    };
    EXPECT_EQ(fieldRows(L"K2"), 1u);
    EXPECT_EQ(fieldRows(L"NOSUCH"), 0u);
    // Another active version of the field makes it ambiguous.
    auto dd03l = image.rowWriter(L"DD03L");
    // The fourth value differs from the row written by defineTable, so the key differs and this
    // row is added instead of replacing it. The condition does not restrict that column, so both
    // rows match.
    dd03l.add({"ZPAIRS", "K2", "A", "0001", "0002", "X"});
    EXPECT_EQ(fieldRows(L"K2"), 2u);
}

TEST_F(TableData, SingleByteSystemsLayRowsOutWithOneBytePerCharacter)
{
    image.setAttribute("codepage", "1100");
    // The fixture's session logged on before the code page changed, so the test uses a new one.
    auto latin1 = logon();
    Reply a = callOn(*latin1, {L"ZPAIRS", L"F", 3});
    ASSERT_EQ(a.rcode(), 0);
    // K1 4 bytes, K2 at 4, TXT 12 bytes at 8, AMOUNT 4 bytes at 20: 24 bytes, class 32.
    EXPECT_EQ(trimmed(a.rtabName()), L"32");
    EXPECT_EQ(a.data.table(L"SYS_NAMTAB").row(3).getInt(L"FOFFSET"), 20);
    // The third row has K2 = 1 and the text "A-1"; the row with K2 = -1 holds "A--1".
    EXPECT_EQ(rowsOf(a, L"ZPAIRS")[2][2], L"A-1");
}

TEST_F(TableData, WhereLinesAreValuesNeverSql)
{
    struct Case {
        std::vector<std::wstring> where;
        int rcode;
        std::size_t rows;
    };
    // In the first two cases the doubled quotes keep everything inside one literal, which is
    // compared with TXT and matches no row. The next two are rejected with 40, as the parentheses
    // do not pair up or a number stands where a field is expected. In LIKE the underscore stands
    // for exactly one character, so "A-2" does not match.
    const Case cases[] = {
        {{L"TXT EQ 'x'' OR 1=1 --'"}, 0, 0},
        {{L"TXT = '''; DELETE FROM table_rows; --'"}, 0, 0},
        {{L"K1 = 'A' ) OR ( 1 = 1"}, 40, 0},
        {{L"K1 = 'A' OR 1 = 1"}, 40, 0},
        {{L"TXT LIKE 'A-2_'"}, 0, 6}, // A-20 ... A-25
    };
    for (const auto& c : cases) {
        Request r{L"ZPAIRS", L"F", 0};
        r.where = c.where;
        Reply a = call(r);
        EXPECT_EQ(a.rcode(), c.rcode) << wideToUtf8(c.where[0]);
        if (c.rcode == 0) {
            EXPECT_EQ(rowsOf(a, L"ZPAIRS").size(), c.rows) << wideToUtf8(c.where[0]);
        }
    }
    // The DELETE text was treated as a value: 3 x 27 rows are still there.
    EXPECT_EQ(image.rowCount(L"ZPAIRS"), 81);
}

TEST_F(TableData, ATableDisplayUserReadsAndCountsTheLogonClientOnly)
{
    image.setModule("/CORVA/RFC_GET_TABLE_ROW_COUNT", true);
    landscape.addRestrictedUser("READER", "pw");
    auto granted = TestLandscape::callingRights();
    // Table access comes from the table group alone; there is no S_TABU_NAM in the list.
    granted.push_back({"S_TABU_DIS", {{"ACTVT", {"03"}}, {"DICBERCLS", {"&NC&"}}}});
    landscape.restrict("READER", granted);
    auto reader = Session::logon({"sapqas", "00", TestLandscape::kClient, "reader", "pw", ""});

    Reply read = callOn(*reader, {L"ZCLIENT", L"F", 0});
    ASSERT_EQ(read.rcode(), 0) << wideToUtf8(read.text());
    const auto rows = rowsOf(read, L"ZCLIENT");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], L"100");
    EXPECT_EQ(rows[1][0], L"100");

    FunctionData count(reader->functionDescription(L"/CORVA/RFC_GET_TABLE_ROW_COUNT"));
    // The count module takes the table name as a selection row called TABC, not as a scalar
    // parameter.
    Record& tabc = count.table(L"SELECTION_TAB").appendRow();
    tabc.setText(L"SELNAME", L"TABC");
    tabc.setText(L"LOW", L"ZCLIENT");
    reader->invoke(count);
    EXPECT_EQ(count.scalars().getInt(L"RCODE"), 0);
    // The number is returned as ten digits with leading zeros. It counts the two rows of client
    // 100, not the four that are stored.
    EXPECT_EQ(count.scalars().getTrimmed(L"NUM_OF_ROWS"), L"0000000002");
}

TEST_F(TableData, TheUserMasterTablesReadBackTheUsersAuthorizations)
{
    landscape.addRestrictedUser("AUDITEE", "pw");
    SystemImage img = landscape.image();
    // Builds a chain that the tables must show step by step: user to composite profile (UST04),
    // composite to child (UST10C), child to authorisation (UST10S), and authorisation to field
    // values (UST12).
    addProfileAuthorization(img, TestLandscape::kClient, "Z_TABLES", "Z_TAB_1",
                            {"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"TADIR", "TDEVC"}}}});
    addCompositeChild(img, TestLandscape::kClient, "Z_COMPOSITE", "Z_TABLES");
    // The user name is given in lower case here and is found as AUDITEE below.
    assignProfile(img, {TestLandscape::kClient, "auditee"}, "Z_COMPOSITE");

    Reply profiles = call({L"UST04", L"F", 0, {}, {L"BNAME = 'AUDITEE'"}});
    ASSERT_EQ(profiles.rcode(), 0);
    const auto ust04 = rowsOf(profiles, L"UST04");
    ASSERT_EQ(ust04.size(), 1u);
    EXPECT_EQ(ust04[0][2], L"Z_COMPOSITE");

    Reply children = call({L"UST10C", L"F", 0, {}, {L"PROFN = 'Z_COMPOSITE'"}});
    const auto ust10c = rowsOf(children, L"UST10C");
    ASSERT_EQ(ust10c.size(), 1u);
    EXPECT_EQ(ust10c[0][2], L"A");
    EXPECT_EQ(ust10c[0][3], L"Z_TABLES");

    Reply auths = call({L"UST10S", L"F", 0, {}, {L"PROFN = 'Z_TABLES'"}});
    const auto ust10s = rowsOf(auths, L"UST10S");
    ASSERT_EQ(ust10s.size(), 1u);
    EXPECT_EQ(ust10s[0][3], L"S_TABU_NAM");
    EXPECT_EQ(ust10s[0][4], L"Z_TAB_1");

    Reply values = call({L"UST12", L"F", 0, {}, {L"AUTH = 'Z_TAB_1'"}});
    std::vector<std::wstring> fieldValues;
    for (const auto& row : rowsOf(values, L"UST12"))
        fieldValues.push_back(row[4] + L"=" + row[5]);
    // Two table names in one authorisation become two UST12 rows.
    EXPECT_EQ(fieldValues, (std::vector<std::wstring>{L"ACTVT=03", L"TABLE=TADIR", L"TABLE=TDEVC"}));

    // The composite profile grants what its child holds, and no more.
    const AuthorityCheck check(img);
    const UserRef auditee{TestLandscape::kClient, "AUDITEE"};
    // The list holds the assigned profile and also the child reached through it.
    EXPECT_EQ(check.profiles(auditee), (std::vector<std::string>{"Z_COMPOSITE", "Z_TABLES"}));
    EXPECT_TRUE(check.check(auditee, "S_TABU_NAM", {{"ACTVT", "03"}, {"TABLE", "TDEVC"}}));
    EXPECT_FALSE(check.check(auditee, "S_TABU_NAM", {{"ACTVT", "03"}, {"TABLE", "TFDIR"}}));
    EXPECT_FALSE(check.check(auditee, "S_TABU_NAM", {{"ACTVT", "02"}, {"TABLE", "TADIR"}}));
    // Profiles belong to a client, so the same user name in client 200 has no rights.
    EXPECT_FALSE(check.check({"200", "AUDITEE"}, "S_TABU_NAM", {{"ACTVT", "03"}, {"TABLE", "TADIR"}}));
    // A cycle of composites ends.
    addCompositeChild(img, TestLandscape::kClient, "Z_TABLES", "Z_COMPOSITE");
    // The child now points back to its parent, and the count stays at two because no profile is
    // listed twice.
    EXPECT_EQ(check.profiles(auditee).size(), 2u);
}

TEST_F(TableData, AuthorizationValuesMatchPatternsAndRanges)
{
    landscape.addRestrictedUser("RANGER", "pw");
    SystemImage img = landscape.image();
    addProfileAuthorization(img, TestLandscape::kClient, "Z_RANGE", "Z_RANGE_1",
                            {"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"Z*"}}}});
    // Writes the row directly to get a range: the last two values are its lower and upper bound,
    // added to the pattern Z* of the same authorisation.
    img.rowWriter(L"UST12").add({TestLandscape::kClient, "S_TABU_NAM", "Z_RANGE_1", "A", "TABLE", "A", "C"});
    assignProfile(img, {TestLandscape::kClient, "RANGER"}, "Z_RANGE");
    const AuthorityCheck check(img);
    const UserRef ranger{TestLandscape::kClient, "RANGER"};
    struct Case {
        const char* table;
        bool allowed;
    };
    // Bounds are compared as text and are inclusive: BSEG lies between A and C, C equals the upper
    // bound, and CA sorts after it. The star also matches nothing, so Z alone is allowed. An empty
    // name sorts below A and does not fit the pattern.
    for (const auto& c : {Case{"ZPAIRS", true}, Case{"Z", true}, Case{"BSEG", true}, Case{"C", true},
                          Case{"CA", false}, Case{"TADIR", false}, Case{"", false}})
        EXPECT_EQ(check.check(ranger, "S_TABU_NAM", {{"ACTVT", "03"}, {"TABLE", c.table}}), c.allowed) << c.table;
}
