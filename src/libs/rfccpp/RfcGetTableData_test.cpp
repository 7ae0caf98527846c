#include "rfccpp/RfcGetTableData.h"

#include "rfccpp/R3ReadOptions.h"
#include "rfccpp/testing/R3Text.h"
#include "rfccpp/testing/ReaderFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace zl::abap::rfccpp;
using zl::abap::testing::r3Text;

TEST(RfcGetTableDataSizing, RowLengthClass)
{
    const std::pair<int, int> cases[] = {{1, 32},       {32, 32},       {33, 64},       {330, 330},
                                         {331, 384},    {7999, 8000},   {8001, 16384},  {32769, 65000},
                                         {65000, 65000}, {65001, 0}};
    for (const auto& [length, rowClass] : cases)
        EXPECT_EQ(rowLengthClassOf(length), rowClass) << length;
}

TEST(RfcGetTableDataSizing, BatchShrinksWithEveryRetry)
{
    struct Case {
        int batchRows, retryCount, expected;
    };
    const Case cases[] = {
        {1000, 0, 1000}, {1000, 1, 500}, {1000, 2, 333}, {1000, 9, 100},
        // A batch of one stays one: 0 would ask for every row.
        {1, 1, 1}, {3, 5, 1},
        {0, 0, 0}, {0, 3, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(batchForAttempt(c.batchRows, c.retryCount), c.expected) << c.batchRows << "/" << c.retryCount;
}

TEST(RfcGetTableDataSizing, MaxRowsLeavesHeadroomOverTheBatch)
{
    struct Case {
        int batch, defaultMaxRows, expected;
    };
    const Case cases[] = {
        {1000, 7, 1100}, {5, 7, 6}, {1, 7, 2}, {9, 7, 10}, {10, 7, 11}, {0, 7, 7}, {0, 0, 1},
        {2000000000, 0, 2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maxRowsForBatch(c.batch, c.defaultMaxRows), c.expected) << c.batch;
}

TEST(RfcGetTableDataSizing, BatchRowsFollowPacketSizeAndRowClass)
{
    struct Case {
        int packetKiB, rowClass, expected;
    };
    const Case cases[] = {
        {80000, 512, 160000}, {80000, 16384, 5000}, {80000, 65000, 1000}, // 1260 rounded to thousands
        {100, 512, 200},                                                   // 200: whole hundreds
        {10, 256, 40},                                                     // below a hundred: itself
        {1, 2048, 1},                                                      // q = 0
        {80000, 32, 2560000}, {2147483647, 32, 2000000000}, // the last one capped
    };
    for (const auto& c : cases)
        EXPECT_EQ(deriveBatchRows(c.packetKiB, c.rowClass), c.expected) << c.packetKiB << "/" << c.rowClass;
    static_assert(deriveBatchRows(R3ReadOptions::kDefaultPacketSizeKiB, 16384) == 5000);
}

TEST(RfcGetTableDataNames, TableNameAndGenericKey)
{
    const auto plain = parseTableNameAndKeySelection(L"TADIR");
    EXPECT_EQ(plain.tableName, L"TADIR");
    EXPECT_EQ(plain.keySelection.length(), 0u);

    const std::wstring name = std::wstring(L"TADIR") + std::wstring(25, L' ') + L"R3TRPROG  ";
    const auto keyed = parseTableNameAndKeySelection(name.c_str());
    EXPECT_EQ(keyed.tableName, L"TADIR");
    EXPECT_EQ(keyed.keySelection, L"R3TRPROG  ");

    const std::wstring thirty(30, L'T');
    EXPECT_EQ(parseTableNameAndKeySelection(thirty.c_str()).tableName, _bstr_t(thirty.c_str()));

    const std::wstring longest = thirty + std::wstring(120, L'K');
    EXPECT_EQ(parseTableNameAndKeySelection(longest.c_str()).keySelection.length(), 120u);
    const std::wstring tooLong = thirty + std::wstring(121, L'K');
    EXPECT_EQ(r3Text([&] { parseTableNameAndKeySelection(tooLong.c_str()); }),
              "RfcGetTableData. key selection is too long");
}

TEST(RfcGetTableDataNames, ResultTableFromRtabName)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"1024                          ", L"SYS1_1024"},
        {L"32 ", L"SYS1_32"},
        {L"SYS256", L"SYS256"},
        // A name padded by the fixed-length export stays that name.
        {L"SYS256                        ", L"SYS256"},
        {L"1024", L"1024"},
    };
    for (const auto& [rtab, expected] : cases)
        EXPECT_EQ(std::wstring(resultTableNameOf(rtab).view()), expected);
}

namespace {

using zl::abap::testing::kTableData;
using zl::abap::testing::ReaderFixture;

class RfcGetTableDataCallTest : public ReaderFixture {
protected:
    std::unique_ptr<RfcGetTableData> makeCall(const wchar_t* table, const wchar_t* flag, int batchRows)
    {
        auto call = std::make_unique<RfcGetTableData>(conn.get(), log.logger(), false);
        options.batchRows = batchRows;
        call->setTable(table, flag);
        call->calcRfcRowLength(&options, 100, 0);
        return call;
    }
};

} // namespace

TEST_F(RfcGetTableDataCallTest, EveryRetryAsksForLess)
{
    defineZone(2000);
    for (std::int64_t callNo : {1, 2})
        landscape.image().addFault({kTableData, callNo, 1, "error", 2, "TIME_OUT", "Time limit exceeded", 0});
    auto call = makeCall(L"ZONE", L"F", 1000);
    EXPECT_EQ(call->call(), 0);
    EXPECT_EQ(call->batchSent(), 333);
    EXPECT_EQ(call->maxRowsSent(), 366);
    EXPECT_EQ(call->resultTable()->getRowCount(), 333u);
    EXPECT_THAT(paramOfEach(kTableData, "BATCH_SIZE"),
                ::testing::ElementsAre("0000001000", "0000000500", "0000000333"));
}

TEST_F(RfcGetTableDataCallTest, ModuleWithoutMaxRowsGetsNone)
{
    landscape.image().setModule(kTableData, true, "no_max_rows");
    defineZone(20);
    auto call = makeCall(L"ZONE", L"F", 5);
    EXPECT_EQ(call->call(), 0);
    EXPECT_EQ(call->maxRowsSent(), 6);
    EXPECT_EQ(call->resultTable()->getRowCount(), 5u);
    EXPECT_EQ(param(callsOf(kTableData).at(0), "MAX_ROWS"), "<none>");
}

TEST_F(RfcGetTableDataCallTest, EmptyBatchAnswersOneAndKeepsTheLastRow)
{
    defineZone(5);
    auto call = makeCall(L"ZONE", L"F", 5);
    EXPECT_EQ(call->call(), 0);
    EXPECT_EQ(call->resultTableName(), L"SYS1_128");
    for (int again = 0; again < 2; ++again) {
        call->refreshFunction();
        call->setTable(L"ZONE", L" ");
        EXPECT_EQ(call->call(), 1);
    }
    const auto calls = callsOf(kTableData);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_THAT(calls[0].params, ::testing::Not(::testing::HasSubstr("LAST_ROW:")));
    EXPECT_THAT(calls[1].params, ::testing::HasSubstr("LAST_ROW:"));
    EXPECT_EQ(param(calls[1], "LAST_ROW:"), param(calls[2], "LAST_ROW:"));
}

TEST_F(RfcGetTableDataCallTest, GenericKeyAfterThirtyCharacters)
{
    defineZone(30);
    const std::wstring name = L"ZONE" + std::wstring(26, L' ') + L"00001";
    auto call = makeCall(name.c_str(), L"F", 100);
    EXPECT_EQ(call->tableName(), L"ZONE");
    EXPECT_EQ(call->call(), 0);
    EXPECT_EQ(call->resultTable()->getRowCount(), 10u); // 000010 ... 000019
    const auto logged = callsOf(kTableData).at(0);
    EXPECT_EQ(param(logged, "TABLE_NAME"), "ZONE");
    EXPECT_THAT(logged.params,
                ::testing::HasSubstr("KEY_SELECTION_TAB[0]: SELNAME=TABK KIND=S SIGN=I OPTION=EQ LOW=00001"));
}

TEST_F(RfcGetTableDataCallTest, FieldListOfAClientDependentTable)
{
    defineZone(3, true);
    auto call = makeCall(L"ZONE", L"F", 10);
    ASSERT_EQ(call->call(), 0);
    EXPECT_TRUE(call->getCompareMandt());
    MetadataTConRowList list;
    call->fillMetadataList(list);
    ASSERT_EQ(list.size(), 4u);
    const MetadataRow& mandt = list.fast_at(0);
    EXPECT_EQ(mandt.fieldName, L"MANDT");
    EXPECT_TRUE(mandt.isKey);
    EXPECT_TRUE(mandt.skip);
    const MetadataRow& key = list.fast_at(1);
    EXPECT_EQ(key.offset, 6);
    EXPECT_EQ(key.length, 12);
    EXPECT_EQ(key.typeLetter, L'N');
    EXPECT_FALSE(key.skip);
    EXPECT_FALSE(list.fast_at(2).isKey);
    EXPECT_EQ(list.keyRows().size(), 2u);
}

TEST_F(RfcGetTableDataCallTest, MetadataNeedsAHeaderRow)
{
    defineZone(3);
    landscape.image().addAnswer({kTableData, 0, "clear", "SYS_HDRTAB", ""});
    auto call = makeCall(L"ZONE", L"F", 10);
    ASSERT_EQ(call->call(), 0);
    EXPECT_EQ(r3Text([&] { call->getCompareMandt(); }), "Metadata header table is empty");
}

TEST_F(RfcGetTableDataCallTest, RowLongerThanTheLargestClass)
{
    auto call = makeCall(L"ZONE", L"F", 10);
    EXPECT_EQ(r3Text([&] { call->calcRfcRowLength(&options, 65001, 0); }),
              "RfcGetTableData. table size too large: ZONE");
}
