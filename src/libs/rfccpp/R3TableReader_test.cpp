#include "rfccpp/R3TableReader.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcGetTableData.h"
#include "rfccpp/testing/R3Text.h"
#include "rfccpp/testing/ReaderFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace zl::abap::rfccpp;
using zl::abap::testing::kTableData;
using zl::abap::testing::kTableData2;
using zl::abap::testing::r3Text;
using zl::abap::testing::ReaderFixture;
using zl::platform::sapsim::Fault;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class R3TableReaderTest : public ReaderFixture {
protected:
    // ZKEY2: client, K1 (CHAR 10) and K2 (INT4) as key, VAL (CHAR 20).
    void defineKey2()
    {
        define(L"ZKEY2",
               {field(L"MANDT", true, L'C', L"CLNT", 3), field(L"K1", true, L'C', L"CHAR", 10),
                field(L"K2", true, L'I', L"INT4", 10), field(L"VAL", false, L'C', L"CHAR", 20)},
               true);
    }

    std::vector<std::string> whereLinesOfCall(const std::string& module, std::size_t index)
    {
        const auto calls = callsOf(module);
        std::vector<std::string> lines;
        if (index >= calls.size())
            return lines;
        std::size_t pos = 0;
        const std::string& text = calls[index].whereLines;
        while (pos <= text.size() && !text.empty()) {
            const std::size_t end = text.find('\n', pos);
            lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            if (end == std::string::npos)
                break;
            pos = end + 1;
        }
        return lines;
    }
};

} // namespace

TEST_F(R3TableReaderTest, KeyGroupsLargerThanABatchArriveOnceInKeyOrder)
{
    defineKey2();
    // 25 first-key groups of 1000 rows each (K2 numeric, so 9 sorts before 10),
    // plus rows of another client that must stay invisible.
    std::vector<Row> rows;
    for (int g = 0; g < 25; ++g)
        for (int k = 1; k <= 1000; ++k)
            rows.push_back({"100", "G" + std::to_string(g * 7 % 25), std::to_string(k * 37 % 1000 + 1),
                            "v" + std::to_string(g) + "." + std::to_string(k)});
    for (int k = 1; k <= 50; ++k)
        rows.push_back({"200", "G1", std::to_string(k), "other client"});
    fill(L"ZKEY2", rows);

    options.batchRows = 700;
    const auto read = readAll(L"ZKEY2", {L"K1", L"K2", L"VAL"});

    std::vector<Row> expected;
    for (const Row& row : rows)
        if (row[0] == "100")
            expected.push_back({row[1], row[2], row[3]});
    std::sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
        return a[0] != b[0] ? a[0] < b[0] : std::stoi(a[1]) < std::stoi(b[1]);
    });
    ASSERT_EQ(read.size(), 25000u);
    EXPECT_EQ(read, expected);
    // Later batches resumed by key: the first key fixed, the second continued.
    EXPECT_THAT(whereLinesOfCall(kTableData, 1), ElementsAre("(", "( K1 EQ 'G0' )", " AND ( K2 GE '700' )", " )"));
    // That batch was short: the group is done, the next one starts past it.
    EXPECT_THAT(whereLinesOfCall(kTableData, 2), ElementsAre("(", "( K1 GT 'G0' )", " )"));
}

TEST_F(R3TableReaderTest, BatchesOfOneRow)
{
    defineKey2();
    fill(L"ZKEY2", {{"100", "A", "1", "a1"}, {"100", "A", "2", "a2"}, {"100", "B", "1", "b1"}});
    options.batchRows = 1;
    EXPECT_EQ(readAll(L"ZKEY2", {L"K1", L"K2"}), (std::vector<Row>{{"A", "1"}, {"A", "2"}, {"B", "1"}}));
    // A one-row batch fixes the whole key of its row.
    EXPECT_THAT(whereLinesOfCall(kTableData, 1), ElementsAre("(", "( K1 EQ 'A' )", " AND ( K2 EQ '1' )", " )"));
}

TEST_F(R3TableReaderTest, GenericKeyAfterTheTableNameWithCriteria)
{
    defineZone(40);
    selects.add(std::make_unique<Select>(L"K", L"LE", L"000012", L"", L"I", L""));
    const std::wstring name = L"ZONE" + std::wstring(26, L' ') + L"00001";
    EXPECT_EQ(readAll(name.c_str(), {L"K"}), (std::vector<Row>{{"000010"}, {"000011"}, {"000012"}}));
    // The field is known from the table's own field list: no dictionary question, a WHERE line.
    const auto calls = callsOf(kTableData);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].whereLines, "( ( K LE '000012' )\n )");
}

TEST_F(R3TableReaderTest, SizeAnExactMultipleOfTheBatch)
{
    defineZone(600);
    options.batchRows = 100;
    const auto read = readAll(L"ZONE", {L"K"});
    std::vector<Row> expected = zoneKeys(600);
    EXPECT_EQ(read, expected);
    // Six full batches, then one that finds nothing more.
    EXPECT_THAT(paramOfEach(kTableData, "CALL_FLAG"), ElementsAre("F", "", "", "", "", "", ""));
    EXPECT_THAT(paramOfEach(kTableData, "BATCH_SIZE"), ::testing::Each("0000000100"));
    EXPECT_THAT(paramOfEach(kTableData, "MAX_ROWS"), ::testing::Each("110"));
}

TEST_F(R3TableReaderTest, BatchSizeDerivedFromRowLengthWhenNotSet)
{
    defineZone(3);
    options.packetSizeKiB = 1;
    auto reader = makeReader(L"ZONE");
    reader->startRead();
    // 112 bytes of row on a Unicode system: class 128, 1024 / 128 = 8 rows.
    EXPECT_EQ(reader->tableDataCall()->rowLengthClass(), 128);
    EXPECT_EQ(options.batchRows, 8);
}

TEST_F(R3TableReaderTest, ColumnSubsetOverSeveralBatches)
{
    defineZone(350);
    options.batchRows = 100;
    columns = {L"NOTE"};
    const auto read = readAll(L"ZONE", {L"K", L"NOTE", L"VAL"});
    ASSERT_EQ(read.size(), 350u);
    for (int i = 0; i < 350; ++i) {
        const Row& row = read[static_cast<std::size_t>(i)];
        EXPECT_EQ(row[0], keyText(i + 1));
        EXPECT_EQ(row[1], "note " + std::to_string(i + 1));
        EXPECT_EQ(row[2], "<missing>"); // not asked for
    }
    const auto calls = callsOf(kTableData2);
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(param(calls[0], "CALL_FLAG"), "C");
    EXPECT_EQ(param(calls[1], "CALL_FLAG"), "F");
    EXPECT_EQ(calls.size(), 5u); // the row-length question and four batches
    EXPECT_THAT(calls[1].params, HasSubstr("KEY_SELECTION_TAB[0]: SELNAME=FLDS KIND=S SIGN=I OPTION=EQ LOW=NOTE"));
}

TEST_F(R3TableReaderTest, TimeOutInTheMiddleRetriesWithHalfTheBatch)
{
    defineZone(1000);
    options.batchRows = 200;
    // The third batch fails once with a runtime error.
    landscape.image().addFault({kTableData, 3, 1, "error", 2, "TIME_OUT", "Time limit exceeded", 0});
    const auto read = readAll(L"ZONE", {L"K"});
    EXPECT_EQ(read, zoneKeys(1000));
    const auto calls = callsOf(kTableData);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[2].result, "TIME_OUT");
    EXPECT_EQ(param(calls[3], "BATCH_SIZE"), "0000000100");
    EXPECT_EQ(param(calls[3], "MAX_ROWS"), "110");
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>{std::chrono::seconds(1)});
    EXPECT_THAT(log.lines(), Contains(HasSubstr("CONN CLOSED or TIME_OUT.")));
}

TEST_F(R3TableReaderTest, MaxRowsOneDeliversOneRowAndLogsTheLimit)
{
    defineZone(50);
    options.maxRows = 1;
    const auto read = readAll(L"ZONE", {L"K"});
    EXPECT_EQ(read, zoneKeys(1));
    const auto calls = callsOf(kTableData);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(param(calls[0], "BATCH_SIZE"), "0000000001");
    EXPECT_EQ(param(calls[0], "MAX_ROWS"), "2");
    EXPECT_THAT(log.lines(),
                Contains("debug|ZONE: rows read: 1 limit 1, (SapTableReaderMaxRows) limit reached"));
}

TEST_F(R3TableReaderTest, UnknownTableEndsAtOnceAndCountsMinusOne)
{
    auto reader = makeReader(L"ZNOSUCHTABLE");
    reader->startRead();
    EXPECT_TRUE(reader->isEnded());
    EXPECT_FALSE(reader->moreData());
    EXPECT_EQ(reader->getNextRowFromR3(), nullptr);
    EXPECT_EQ(reader->getCompleteRowCount(false), -1);
    EXPECT_TRUE(callsOf(kTableData).empty());
    EXPECT_TRUE(callsOf("/CORVA/RFC_GET_TABLE_ROW_COUNT").empty());
}

TEST_F(R3TableReaderTest, FieldUnknownToTheDictionaryStaysOutOfTheWhereLines)
{
    defineZone(20);
    selects.add(std::make_unique<Select>(L"ZZ_NOFIELD", L"EQ", L"X", L"", L"I", L""));
    selects.add(std::make_unique<Select>(L"K", L"LE", L"000005", L"", L"I", L""));
    const auto read = readAll(L"ZONE", {L"K"});
    EXPECT_EQ(read, zoneKeys(5));
    // One dictionary question for the unknown field (the known one came with the name table) ...
    const auto calls = callsOf(kTableData);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0].whereLines, HasSubstr("FIELDNAME EQ 'ZZ_NOFIELD'"));
    // ... then the read: the criterion goes along as a key selection, not as a WHERE line.
    EXPECT_THAT(calls[1].params, HasSubstr("SELNAME=ZZ_NOFIELD"));
    EXPECT_EQ(calls[1].whereLines, "( ( K LE '000005' )\n )");
}

TEST_F(R3TableReaderTest, TwoDictionaryRowsMakeAFieldAmbiguous)
{
    defineZone(5);
    // A second active version of the field, as an inconsistent dictionary may hold.
    Row dd03l(30);
    dd03l[0] = "ZONE";
    dd03l[1] = "VAL";
    dd03l[2] = "A";
    dd03l[3] = "0001";
    dd03l[4] = "0002";
    fill(L"DD03L", {dd03l});
    selects.add(std::make_unique<Select>(L"VAL", L"EQ", L"V1", L"", L"I", L""));
    columns = {L"VAL"};
    auto reader = makeReader(L"ZONE");
    EXPECT_EQ(r3Text([&] { reader->startRead(); }), "R3TableReader::validateKeySelections. ambiguous field: ZONE|VAL");
}

TEST_F(R3TableReaderTest, DictionaryConfirmedFieldsFilterAColumnSubsetRead)
{
    defineZone(30);
    selects.add(std::make_unique<Select>(L"K", L"BT", L"000010", L"000012", L"I", L""));
    columns = {L"VAL"};
    const auto read = readAll(L"ZONE", {L"K", L"VAL"});
    EXPECT_EQ(read, (std::vector<Row>{{"000010", "V10"}, {"000011", "V11"}, {"000012", "V12"}}));
    // The subset read asks the dictionary itself; the second read of the field does not ask again.
    readAll(L"ZONE", {L"K"});
    int questions = 0;
    for (const auto& call : callsOf(kTableData))
        questions += call.whereLines.find("FIELDNAME EQ 'K'") != std::string::npos ? 1 : 0;
    EXPECT_EQ(questions, 1);
}

TEST_F(R3TableReaderTest, AuthorizationFailureOfTheModule)
{
    defineZone(5);
    // The call passes by the function group; the module itself checks its own name.
    restrictTo("S_RFC", "RFC_TYPE", "FUGR"); // function groups only, no module by name
    auto reader = makeReader(L"ZONE");
    EXPECT_EQ(r3Text([&] { reader->startRead(); }), "Error 20 - Authorization failure while reading table ZONE");
}

TEST_F(R3TableReaderTest, UnknownResultCodeCarriesTheModulesText)
{
    defineZone(5);
    answer(kTableData, "RCODE", "7");
    answer(kTableData, "RCODE_TEXT", "Something odd");
    auto reader = makeReader(L"ZONE");
    const std::string text = r3Text([&] { reader->startRead(); });
    EXPECT_THAT(text,
                AllOf(::testing::StartsWith("Something odd"), ::testing::EndsWith(" - Internal Error Number: 7. ")));
}

TEST_F(R3TableReaderTest, DestinationSa8UnordBillSendsGFirst)
{
    auto params = zl::abap::testing::qasParams();
    params.name = L"SA8_UNORD_BILL_QAS";
    reconnect(params);
    defineZone(25);
    options.batchRows = 10;
    EXPECT_EQ(readAll(L"ZONE", {L"K"}).size(), 25u);
    EXPECT_THAT(paramOfEach(kTableData, "CALL_FLAG"), ElementsAre("G", "", ""));
}

TEST_F(R3TableReaderTest, AccessDeniedOnALaterBatchFailsTheRead)
{
    defineZone(25);
    options.batchRows = 10;
    landscape.image().addAnswer({kTableData, 2, "set", "RCODE", "14"});
    auto reader = makeReader(L"ZONE");
    reader->startRead();
    int rows = 0;
    const std::string text = r3Text([&] {
        while (reader->getNextRowFromR3())
            ++rows;
    });
    EXPECT_EQ(rows, 10);
    EXPECT_THAT(text, HasSubstr("access denied to table ZONE after 10 rows"));
}

TEST_F(R3TableReaderTest, AccessDeniedOnTheFirstBatchReadsNothing)
{
    defineZone(25);
    restrictTo("S_RFC", "RFC_NAME", "*");
    restrictTo("S_TABU_NAM", "TABLE", "ZOTHER");
    auto reader = makeReader(L"ZONE");
    reader->startRead();
    EXPECT_EQ(reader->getNextRowFromR3(), nullptr);
    EXPECT_TRUE(reader->isEnded());
    ASSERT_NE(reader->metadata(), nullptr); // the field list still came with the answer
    EXPECT_TRUE(reader->metadata()->indexOf(L"VAL").has_value());
    EXPECT_EQ(callsOf(kTableData).size(), 1u);
    EXPECT_TRUE(reader->deniedAtStart()) << "copies tell it from an empty table";

    // Asked for the row length of a column subset, SAP refuses as well and names no result table.
    columns = {L"VAL"};
    auto subset = makeReader(L"ZONE");
    subset->startRead();
    EXPECT_TRUE(subset->isEnded());
    EXPECT_TRUE(subset->deniedAtStart());
}

TEST_F(R3TableReaderTest, UnsupportedDataTypeFailsUnlessIgnoredOrLeftOut)
{
    define(L"ZSTR", {field(L"K", true, L'N', L"NUMC", 6), field(L"VAL", false, L'C', L"CHAR", 10),
                     field(L"TEXT", false, L'g', L"STRG", 0)});
    fill(L"ZSTR", {{"000001", "A", "long text"}, {"000002", "B", "more"}});
    auto reader = makeReader(L"ZSTR");
    EXPECT_EQ(r3Text([&] { reader->startRead(); }),
              "UNSUPPORTED DATA TYPE - TABLE CANNOT BE READ FROM SAP.  Internal Error Number: 30.");

    auto tolerant = makeReader(L"ZSTR");
    tolerant->setIgnoreBadDataType(true);
    tolerant->startRead();
    EXPECT_TRUE(tolerant->isEnded());
    EXPECT_EQ(tolerant->getNextRowFromR3(), nullptr);

    columns = {L"VAL"};
    EXPECT_EQ(readAll(L"ZSTR", {L"K", L"VAL"}), (std::vector<Row>{{"000001", "A"}, {"000002", "B"}}));
}

TEST_F(R3TableReaderTest, CompleteRowCountSendsTheCriteria)
{
    defineZone(40);
    selects.add(std::make_unique<Select>(L"K", L"GT", L"000030", L"", L"I", L""));
    auto reader = makeReader(L"ZONE");
    EXPECT_EQ(reader->getCompleteRowCount(true), 10);
    EXPECT_EQ(reader->getCompleteRowCount(false), 10); // a second count sends the same rows again
    EXPECT_THAT(log.lines(), Contains("debug|Got Filtered RowCount for QAS. count=10"));
    EXPECT_THAT(log.lines(), Contains("debug|Got RowCount for QAS. count=10"));
}

TEST_F(R3TableReaderTest, BatchStatisticsLine)
{
    defineZone(12);
    options.batchRows = 5;
    readAll(L"ZONE", {L"K"});
    const auto lines = log.lines();
    EXPECT_THAT(lines, Contains(::testing::ContainsRegex(
                           R"(^debug\|sysid=QAS\. table=ZONE\. callflag='F'\. max=6\. batch=5\. read=5\. total=5\. )"
                           R"(time=00:00:[0-9]{2}\.[0-9]{3}\. rps=[0-9]+\.$)")));
    EXPECT_THAT(lines, Contains(HasSubstr("callflag=' '. max=6. batch=5. read=2. total=12.")));
    EXPECT_THAT(lines, Contains("debug|Reading first time..."));
}

TEST_F(R3TableReaderTest, RowLengthAnswerMustNameARowLength)
{
    defineZone(5);
    columns = {L"VAL"};
    const std::pair<const char*, const char*> cases[] = {
        {"", "R3TableReader::getOrigRowLength. no rtab_out"},
        // A declared table whose name holds no row length.
        {"SYS_NAMTAB", "R3TableReader::getOrigRowLength. invalid rtab_out"},
        // A name the module does not declare.
        {"SYS64X", "getRfcCallTable. not in: /CORVA/RFC_GET_TABLE_DATA2"},
    };
    for (const auto& [rtab, text] : cases) {
        auto image = landscape.image();
        image.database().exec("DELETE FROM answers");
        image.addAnswer({kTableData2, 0, "set", "RTAB_NAME", rtab});
        auto reader = makeReader(L"ZONE");
        EXPECT_THAT(r3Text([&] { reader->startRead(); }), HasSubstr(text)) << rtab;
    }
}

TEST_F(R3TableReaderTest, SetColsToReadAfterInitCallsIsRefused)
{
    auto reader = makeReader(L"ZONE");
    EXPECT_EQ(r3Text([&] { reader->setColsToRead(&columns); }),
              "R3TableReader::setColsToRead. must call before initCalls!");
}

class R3TableReaderReleaseTest : public ReaderFixture,
                                 public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(R3TableReaderReleaseTest, OldReleasesRefuseWideRows)
{
    const auto [release, refused] = GetParam();
    landscape.image().setAttribute("release", release);
    reconnect(zl::abap::testing::qasParams());
    std::vector<zl::platform::sapsim::DictField> fields{field(L"K", true, L'C', L"CHAR", 10)};
    for (int i = 0; i < 10; ++i)
        fields.push_back(field((L"F" + std::to_wstring(i)).c_str(), false, L'C', L"CHAR", 900));
    define(L"ZWIDE", fields); // 18020 bytes on a Unicode system
    fill(L"ZWIDE", {{"A"}});
    auto reader = makeReader(L"ZWIDE");
    if (refused) {
        EXPECT_EQ(r3Text([&] { reader->startRead(); }),
                  "TABLE WIDTH TOO LARGE - TABLE CANNOT BE READ FROM SAP.  Internal Error Number: 30. Table=ZWIDE "
                  "Width=18020");
    } else {
        reader->startRead();
        ASSERT_NE(reader->getNextRowFromR3(), nullptr);
        EXPECT_EQ(reader->getLineLength(), 32768);
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, R3TableReaderReleaseTest,
                         ::testing::Values(std::pair{"46C", true}, std::pair{"700", false}));
