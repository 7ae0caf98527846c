// Field lists: adding, copying and clearing fields, and the field-name map.
#include "FieldNameMap.h"
#include "TableText.h"
#include "util/TextConversion.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using namespace zl::abap;
using namespace zl::abap::table;

namespace {

// A list of `count` fields named F0, F1, ...
void fillNumbered(IFieldList& list, int count)
{
    for (int i = 0; i < count; ++i)
        list.addField(util::toBstr("F" + std::to_string(i)));
}

TEST(FieldListTest, AddFieldGivesTextOrIntFields)
{
    IFieldList list;
    list.addField(L"NAME", 30, true);
    list.addField(L"COUNT");
    EXPECT_EQ(list[0]->sqlType, _bstr_t(L"nvarchar"));
    EXPECT_EQ(list[0]->width, 30);
    EXPECT_TRUE(list[0]->key);
    EXPECT_EQ(list[1]->sqlType, _bstr_t(L"int"));
    EXPECT_EQ(list[1]->width, 0);
    EXPECT_FALSE(list[1]->key);
    EXPECT_THROW((void)list[2], std::out_of_range);
}

TEST(FieldListTest, AssignCopiesFieldsCutsWideOnesAndRenumbers)
{
    IFieldList source;
    source.addField(L"A", 4000, true);
    source.addField(L"B", 4001, false);
    source.addField(L"C");
    for (IField* field : source)
        field->index = 7;
    source[0]->rollname = L"ROLL";

    IFieldList copy;
    copy.assign(source);
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy[0]->width, 4000);
    EXPECT_EQ(copy[1]->width, 200);
    EXPECT_EQ(copy[2]->width, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy[i]->index, i);
        EXPECT_NE(copy[i], source[i]) << "a copy, not the same field";
        EXPECT_EQ(copy[i]->name, source[i]->name);
    }
    EXPECT_TRUE(copy[0]->key);
    EXPECT_EQ(static_cast<const wchar_t*>(copy[0]->rollname), static_cast<const wchar_t*>(source[0]->rollname))
        << "texts are shared";
    EXPECT_EQ(source[1]->width, 4001) << "the source keeps its width";
}

TEST(FieldListTest, ClearDropsFieldsAndTheMap)
{
    IFieldList list;
    fillNumbered(list, 3);
    EXPECT_NE(FieldNameMap::find(list, L"F1"), nullptr);
    ASSERT_NE(list.nameMap(), nullptr);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.nameMap(), nullptr);
}

TEST(BstrFastMapTest, FindIgnoresCaseAndPrefersTheFirstOfOneName)
{
    IFieldList list;
    list.addField(L"Name", 10, false);
    list.addField(L"NAME", 10, false);
    list.addField(L"Other", 10, false);
    IField* first = list[0];

    // A rebuild renumbers the fields: a marked index shows whether one happened.
    EXPECT_EQ(FieldNameMap::find(list, L"Name"), first);
    list[2]->index = 99;
    EXPECT_EQ(FieldNameMap::find(list, L"Name"), first);
    EXPECT_EQ(list[2]->index, 99) << "an exact hit keeps the map";

    for (const wchar_t* spelling : {L"NAME", L"name"}) {
        EXPECT_EQ(FieldNameMap::find(list, spelling), first) << util::toUtf8(spelling);
        EXPECT_EQ(list[2]->index, 2) << "another spelling rebuilds the map";
        list[2]->index = 99;
    }
    EXPECT_EQ(list.nameMap()->used, 2u) << "one entry per upper-cased name";
    EXPECT_EQ(FieldNameMap::find(list, L"missing"), nullptr);
    EXPECT_EQ(FieldNameMap::lookup(*list.nameMap(), L"OTHER"), list[2]);
    EXPECT_EQ(FieldNameMap::lookup(*list.nameMap(), L"Other"), nullptr) << "lookup takes upper-cased keys";
}

TEST(BstrFastMapTest, FindSeesFieldsAddedAfterTheMapWasBuilt)
{
    IFieldList list;
    fillNumbered(list, 2);
    EXPECT_EQ(FieldNameMap::find(list, L"F0"), list[0]);
    list.addField(L"LATE", 5, false);
    EXPECT_EQ(FieldNameMap::find(list, L"late"), list[2]);
    EXPECT_EQ(list[2]->index, 2);
}

TEST(BstrFastMapTest, CapacityFollowsTheFieldCount)
{
    const std::pair<int, std::size_t> cases[] = {{0, 64}, {63, 64}, {64, 128}, {2047, 2048}, {4095, 4096}, {4096, 4096}};
    for (const auto& [fields, capacity] : cases) {
        IFieldList list;
        fillNumbered(list, fields);
        FieldNameMap::init(list);
        EXPECT_EQ(list.nameMap()->capacity, capacity) << fields << " fields";
        EXPECT_EQ(list.nameMap()->used, static_cast<std::size_t>(fields));
        if (fields > 0) {
            const _bstr_t last = util::toBstr("f" + std::to_string(fields - 1));
            EXPECT_EQ(FieldNameMap::find(list, last), list[fields - 1]);
        }
    }
}

TEST(BstrFastMapTest, MoreThan4096NamesAreRefused)
{
    IFieldList list;
    fillNumbered(list, 4097);
    try {
        FieldNameMap::find(list, L"F0");
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "BstrFastMap::insert.  too many elements.");
    }
    EXPECT_EQ(list.nameMap(), nullptr) << "no half-built map stays";

    IFieldList repeated; // many fields, few names: they fit
    for (int i = 0; i < 5000; ++i)
        repeated.addField(i % 2 ? L"ODD" : L"even");
    EXPECT_EQ(FieldNameMap::find(repeated, L"ODD"), repeated[1]);
}

} // namespace
