#include "rfccpp/MetadataRow.h"

#include "rfccpp/R3LibExceptions.h"

#include <gtest/gtest.h>

using namespace zl::abap::rfccpp;

namespace {

std::unique_ptr<MetadataRow> namtabRow(const wchar_t* name, const wchar_t* keyFlag, std::int32_t offset,
                                       const wchar_t* intType, const wchar_t* dataType, bool clientDependent)
{
    auto row = std::make_unique<MetadataRow>();
    row->fieldName = name;
    row->keyFlag = keyFlag;
    row->offset = offset;
    row->length = 6;
    row->intType = intType;
    row->dataType = dataType;
    row->derive(clientDependent);
    return row;
}

MetadataTConRowList threeFields(bool clientDependent)
{
    MetadataTConRowList list;
    list.add(namtabRow(L"MANDT", L"X", 0, L"C", L"CLNT", clientDependent));
    list.add(namtabRow(L"NAME", L"x", 6, L"C", L"LCHR", clientDependent));
    list.add(namtabRow(L"ID", L"X", 12, L"b", L"INT1", clientDependent));
    return list;
}

} // namespace

TEST(MetadataRow, DerivesTypeKeyAndSkip)
{
    const auto dependent = threeFields(true);
    EXPECT_TRUE(dependent.fast_at(0).skip);
    EXPECT_FALSE(dependent.fast_at(1).skip);
    EXPECT_EQ(dependent.fast_at(0).typeLetter, L'C');
    EXPECT_EQ(dependent.fast_at(2).typeLetter, L'b');
    EXPECT_EQ(dependent.fast_at(1).dataTypeCode, kDataTypeLongChar);
    EXPECT_EQ(dependent.fast_at(2).dataTypeCode, kDataTypeInt1);
    // Only an exact "X" makes a key.
    EXPECT_FALSE(dependent.fast_at(1).isKey);
    ASSERT_EQ(dependent.keyRows().size(), 2u);
    EXPECT_EQ(dependent.keyRows()[1]->fieldName, _bstr_t(L"ID"));

    const auto independent = threeFields(false);
    for (std::size_t i = 0; i < independent.size(); ++i)
        EXPECT_FALSE(independent.fast_at(static_cast<std::int64_t>(i)).skip);
}

TEST(MetadataRow, DataTypeCodes)
{
    const std::pair<const wchar_t*, int> cases[] = {
        {L"INT1", 1}, {L"INT2", 2}, {L"INT4", 3}, {L"INT8", 4}, {L"RAW", 5},  {L"LRAW", 6},
        {L"PREC", 7}, {L"LCHR", 8}, {L"VARC", 8}, {L"CHAR", 0}, {L"int4", 0}, {L"", 0},
    };
    for (const auto& [type, code] : cases)
        EXPECT_EQ(dataTypeCodeOf(type), code);
}

TEST(MetadataTConRowList, LooksUpByPositionAndName)
{
    auto list = threeFields(true);
    EXPECT_EQ(list.fast_at(2).fieldName, _bstr_t(L"ID"));
    EXPECT_EQ(list.indexOf(L"NAME"), 1u);
    EXPECT_EQ(list.indexOf(L"name"), std::nullopt);
    ASSERT_EQ(list.names().size(), 3u);
    EXPECT_EQ(list.names()[0], _bstr_t(L"MANDT"));
    EXPECT_EQ(list.maxFieldEnd(), 18);

    for (const std::int64_t bad : {-1LL, 3LL, 1LL << 40}) {
        try {
            list.fast_at(bad);
            ADD_FAILURE() << bad;
        } catch (const R3LibException& e) {
            EXPECT_STREQ(e.what(), "MetadataTConRowList::fast_at. index out of range");
        }
    }
    // Rows added after a lookup are found too.
    list.add(namtabRow(L"LATE", L"", 18, L"C", L"CHAR", true));
    EXPECT_EQ(list.fast_at(3).fieldName, _bstr_t(L"LATE"));
    EXPECT_EQ(list.maxFieldEnd(), 24);
}

TEST(MetadataTConRowList, EmptyListHasNoExtent)
{
    const MetadataTConRowList list;
    EXPECT_EQ(list.maxFieldEnd(), 0);
    EXPECT_THROW(list.fast_at(0), R3LibException);
}
