#include "rfccpp/RfcGetTableData.h"

#include "rfccpp/R3ReadOptions.h"
#include "rfccpp/testing/R3Text.h"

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
        EXPECT_EQ(resultTableNameOf(rtab), _bstr_t(expected)) << rtab;
}
