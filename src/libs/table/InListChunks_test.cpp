#include "InListChunks.h"

#include "rfccpp/Select.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace zl::abap;
using namespace zl::abap::table;

namespace {

using Chunks = std::vector<std::vector<_bstr_t>>;

std::vector<_bstr_t> numbered(std::size_t count, std::size_t length)
{
    std::vector<_bstr_t> values;
    for (std::size_t i = 0; i < count; ++i) {
        std::wstring value = std::to_wstring(i);
        value.insert(0, length - value.size(), L'V');
        values.emplace_back(value.c_str());
    }
    return values;
}

std::size_t countedSize(std::size_t base, const _bstr_t& field, const std::vector<_bstr_t>& chunk)
{
    std::size_t size = base;
    for (const auto& value : chunk)
        size += field.length() + value.length() + 16;
    return size;
}

Chunks split(std::size_t base, const _bstr_t& field, const std::vector<_bstr_t>& values)
{
    return splitInListChunks(base, field, values, nullptr);
}

TEST(InListChunks, RepeatedValuesAreSentOnceInTheirFirstPlace)
{
    EXPECT_EQ(split(0, L"OBJ_NAME", {L"A", L"B", L"A"}), (Chunks{{L"A", L"B"}}));
    EXPECT_EQ(split(0, L"OBJ_NAME", {L"A", L"a", L"A ", L"A"}), (Chunks{{L"A", L"a", L"A "}})) << "exact comparison";
    EXPECT_TRUE(split(0, L"OBJ_NAME", {}).empty());
}

TEST(InListChunks, LongListsGiveChunksThatStayBelowTheBound)
{
    const _bstr_t field = L"OBJ_NAME";
    const auto values = numbered(600, 40);
    rfccpp::SelectList selects;
    selects.add(std::make_unique<rfccpp::Select>(L"OBJECT", L"EQ", L"PROG", L"", L"I", L""));
    const std::size_t base = countedSelectionSize(&selects);
    const Chunks chunks = split(base, field, values);

    ASSERT_GT(chunks.size(), 1u);
    std::vector<_bstr_t> joined;
    for (const auto& chunk : chunks) {
        EXPECT_LT(countedSize(base, field, chunk), kInListChunkBound);
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(joined, values) << "every value once, in order";
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i)
        EXPECT_GE(countedSize(base, field, chunks[i]) + field.length() + 40 + 16, kInListChunkBound)
            << "chunk " << i << " was closed early";
}

TEST(InListChunks, ReachingTheBoundExactlyClosesTheChunk)
{
    // Each value counts 1 + 83 + 16 = 100: the 78th would make 7800.
    const Chunks chunks = split(0, L"F", numbered(156, 83));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 77u);
    EXPECT_EQ(chunks[1].size(), 77u);
    EXPECT_EQ(chunks[2].size(), 2u);
}

TEST(InListChunks, ValueThatAloneReachesTheBoundIsAChunkOfItsOwn)
{
    const _bstr_t big(std::wstring(8000, L'X').c_str());
    const _bstr_t alsoBig(std::wstring(7790, L'Y').c_str());
    EXPECT_EQ(split(0, L"F", {big, L"A", L"B", alsoBig, L"C"}),
              (Chunks{{big}, {L"A", L"B"}, {alsoBig}, {L"C"}}));
    EXPECT_EQ(split(7900, L"F", {L"A", L"B"}), (Chunks{{L"A"}, {L"B"}})) << "base selections alone pass the bound";
}

TEST(InListChunks, EveryValueIsFollowedByTheAbortCheck)
{
    int checks = 0;
    splitInListChunks(0, L"F", {L"A", L"B", L"A", L"C"}, [&] { ++checks; });
    EXPECT_EQ(checks, 4);
}

TEST(InListChunks, SelectionSizeCountsNamesValuesAndAFixedPart)
{
    EXPECT_EQ(countedSelectionSize(nullptr), 0u);
    rfccpp::SelectList selects;
    selects.add(std::make_unique<rfccpp::Select>(L"OBJECT", L"EQ", L"PROG", L"", L"I", L""));
    selects.add(std::make_unique<rfccpp::Select>(L"DEVCLASS", L"BT", L"A", L"Z", L"E", L""));
    EXPECT_EQ(countedSelectionSize(&selects), (6u + 4 + 0 + 36) + (8u + 1 + 1 + 36));
}

} // namespace
