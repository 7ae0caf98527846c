// Splitting IN-list values into chunks for reads through a row processor.
#include "ValueChunks.h"

#include "IRowProc.h"
#include "table/testing/TableTestSupport.h"
#include "rfccpp/Select.h"
#include "util/TextConversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <numeric>
#include <string>

using namespace zl::abap;
using namespace zl::abap::table;

namespace {

// Records the calls a chunked read makes, in order.
struct RecordingProc : IRowProc {
    // The processor gives the same answer to every takeNext call, so a test settles at
    // construction whether full chunks are read or skipped.
    explicit RecordingProc(bool take = true) : IRowProc(test::silentLogger()), take(take) {}
    void begin() override {}
    void processRow() override {}
    bool takeNext() override
    {
        calls.push_back("takeNext");
        return take;
    }
    void endChunk() override { calls.push_back("endChunk"); }

    bool take;
    // The processor and the read callback write into this one list, so a test can check how
    // questions, reads and chunk ends interleave.
    std::vector<std::string> calls;
};

struct ChunkedRead {
    std::vector<std::vector<_bstr_t>> chunks;
    // Starts at -1, which is no valid count, so a read that never sets it fails the checks on
    // groups.
    int groups = -1;
};

ChunkedRead readChunks(RecordingProc& proc, const rfccpp::SelectList* selects, const _bstr_t* field,
                       const std::vector<_bstr_t>* values)
{
    ChunkedRead read;
    readInValueChunks(proc, *test::silentLogger(), selects, field, values, &read.groups,
                      [&](const std::vector<_bstr_t>& chunk) {
                          read.chunks.push_back(chunk);
                          proc.calls.push_back("read " + std::to_string(chunk.size()));
                      });
    return read;
}

// The counted size of a chunk's selections, as the bound counts it.
int countedSize(const rfccpp::SelectList& selects, const _bstr_t& field, const std::vector<_bstr_t>& chunk)
{
    // A selection counts 36 plus its texts, a value 16 plus the field name and its own text: field
    // F with value A gives 1 + 1 + 16 = 18.
    int size = 0;
    for (const rfccpp::Select* s : selects)
        size += static_cast<int>(s->m_Type.length() + s->m_Low.length() + s->m_High.length()) + 36;
    for (const _bstr_t& value : chunk)
        size += static_cast<int>(field.length() + value.length()) + 16;
    return size;
}

_bstr_t valueOfLength(int length, wchar_t fill) { return util::toBstr(std::wstring(static_cast<std::size_t>(length), fill)); }

TEST(ValueChunksTest, RepeatedValuesAreReadOnce)
{
    RecordingProc proc;
    const _bstr_t field(L"OBJ_NAME");
    const std::vector<_bstr_t> values{L"A", L"B", L"A"};
    const ChunkedRead read = readChunks(proc, nullptr, &field, &values);
    ASSERT_EQ(read.chunks.size(), 1u);
    // The second A is dropped although B stands between the two, and the order of first appearance
    // is kept.
    EXPECT_EQ(read.chunks[0], (std::vector<_bstr_t>{L"A", L"B"}));
    EXPECT_EQ(read.groups, 1);
    EXPECT_EQ(proc.calls, std::vector<std::string>{"read 2"}) << "the last chunk is read without asking";
}

TEST(ValueChunksTest, WithoutValuesTheTableIsReadOnceWithItsSelections)
{
    const _bstr_t field(L"F");
    const _bstr_t noName(L"");
    const std::vector<_bstr_t> none;
    const std::vector<_bstr_t> some{L"x"};
    // Four ways to have nothing to split by: neither field nor list, a field without a list, an
    // empty list, and an empty field name beside a real value.
    const std::pair<const _bstr_t*, const std::vector<_bstr_t>*> cases[] = {
        {nullptr, nullptr}, {&field, nullptr}, {&field, &none}, {&noName, &some}};
    for (const auto& [name, values] : cases) {
        RecordingProc proc;
        const ChunkedRead read = readChunks(proc, nullptr, name, values);
        ASSERT_EQ(read.chunks.size(), 1u);
        EXPECT_TRUE(read.chunks[0].empty());
        EXPECT_EQ(read.groups, 1);
    }
}

TEST(ValueChunksTest, ChunksStayBelowTheBound)
{
    rfccpp::SelectList selects;
    selects.addSelect(L"OBJECT", L"EQ", L"PROG");
    const _bstr_t field(L"OBJ_NAME");
    std::vector<_bstr_t> values;
    // The index keeps the values distinct. Each counts 54 to 56 with the field name, together
    // 33,490, which takes several chunks.
    for (int i = 0; i < 600; ++i)
        values.push_back(util::toBstr(L"ZPROGRAM_" + std::to_wstring(i) + std::wstring(20, L'X')));
    RecordingProc proc;
    const ChunkedRead read = readChunks(proc, &selects, &field, &values);
    ASSERT_GT(read.chunks.size(), 2u);
    EXPECT_EQ(read.groups, static_cast<int>(read.chunks.size()));
    std::size_t total = 0;
    for (const auto& chunk : read.chunks) {
        EXPECT_LT(countedSize(selects, field, chunk), kChunkSizeBound);
        EXPECT_FALSE(chunk.empty());
        total += chunk.size();
    }
    // No value repeats, so the chunk sizes must add up to all 600.
    EXPECT_EQ(total, values.size());
    EXPECT_EQ(proc.calls.front(), "takeNext");
    // The last entry is a read: no endChunk follows the final chunk.
    EXPECT_EQ(proc.calls.back(), "read " + std::to_string(read.chunks.back().size()));
}

// A value that alone passes the bound is read in a chunk of its own; no chunk
// without values (which would read the whole table) is ever read.
TEST(ValueChunksTest, ValueTooLongForAChunkIsReadAlone)
{
    const _bstr_t field(L"F");
    // Each long value counts 1 + 8000 + 16 = 8017. The short one counts only 22 but stands between
    // them, so it can join neither neighbour and also ends up alone.
    const std::vector<_bstr_t> values{valueOfLength(8000, L'a'), L"short", valueOfLength(8000, L'b')};
    RecordingProc proc;
    const ChunkedRead read = readChunks(proc, nullptr, &field, &values);
    ASSERT_EQ(read.chunks.size(), 3u);
    EXPECT_EQ(read.chunks[0], std::vector<_bstr_t>{values[0]});
    EXPECT_EQ(read.chunks[1], std::vector<_bstr_t>{L"short"});
    EXPECT_EQ(read.chunks[2], std::vector<_bstr_t>{values[2]});
    EXPECT_EQ(proc.calls,
              (std::vector<std::string>{"takeNext", "read 1", "endChunk", "takeNext", "read 1", "endChunk", "read 1"}));
}

TEST(ValueChunksTest, ProcessorMaySkipFullChunks)
{
    const _bstr_t field(L"F");
    std::vector<_bstr_t> values;
    // Each value counts 1 + 3000 + 16 = 3017: two make 6034 and fit, a third would make 9051 and
    // does not, so the four values form two chunks of two.
    for (int i = 0; i < 4; ++i)
        values.push_back(valueOfLength(3000, static_cast<wchar_t>(L'a' + i)));
    RecordingProc proc(false);
    const ChunkedRead read = readChunks(proc, nullptr, &field, &values);
    // The refused first chunk still gets its endChunk but no read. The last chunk is read although
    // the processor would refuse, and only that one counts as a group.
    EXPECT_EQ(proc.calls, (std::vector<std::string>{"takeNext", "endChunk", "read 2"}));
    EXPECT_EQ(read.groups, 1);
}

// Each value counts 1 + 83 + 16 = 100, so the 78th would bring a chunk to the bound.
TEST(ValueChunksTest, ReachingTheBoundExactlyClosesTheChunk)
{
    const _bstr_t field(L"F");
    std::vector<_bstr_t> values;
    // 156 is twice 78: if a chunk were allowed to reach the bound, two chunks of 78 would do.
    // Stopping below it gives 77, 77 and a rest of 2.
    for (int i = 0; i < 156; ++i) {
        std::wstring value = std::to_wstring(i);
        // Padding brings each value to 83 characters, while the number at its end keeps it from
        // being dropped as a repeat.
        values.push_back(util::toBstr(std::wstring(83 - value.size(), L'V') + value));
    }
    RecordingProc proc;
    const ChunkedRead read = readChunks(proc, nullptr, &field, &values);
    ASSERT_EQ(read.chunks.size(), 3u);
    EXPECT_EQ(read.chunks[0].size(), 77u);
    EXPECT_EQ(read.chunks[1].size(), 77u);
    EXPECT_EQ(read.chunks[2].size(), 2u);
}

TEST(ValueChunksTest, BaseSelectionsBeyondTheBoundGiveOneValuePerChunk)
{
    rfccpp::SelectList selects;
    // With 7800 characters of text the selection is past the bound before any value is added, yet
    // each chunk must still take one value, or the read would not advance.
    selects.addSelect(L"TXT", L"EQ", valueOfLength(7800, L'x'));
    const _bstr_t field(L"F");
    const std::vector<_bstr_t> values{L"A", L"B", L"C"};
    RecordingProc proc;
    const ChunkedRead read = readChunks(proc, &selects, &field, &values);
    EXPECT_EQ(read.chunks, (std::vector<std::vector<_bstr_t>>{{L"A"}, {L"B"}, {L"C"}}));
}

} // namespace
