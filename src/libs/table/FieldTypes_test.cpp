// SQL types and widths of an SAP table's fields, from its metadata.
#include "DSTable.h"
#include "rfccpp/MetadataRow.h"
#include "table/testing/TableTestSupport.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <gtest/gtest.h>

using namespace zl::abap;
using namespace zl::abap::table;

namespace {

using test::silentLogger;

struct SapTable : DSTable {
    SapTable() : DSTable(DS_KIND_SAP_TABLE, L"TADIR", L"", L"", silentLogger()) {}
};

std::unique_ptr<rfccpp::MetadataRow> metadataRow(const wchar_t* name, const wchar_t* intType, const wchar_t* dataType,
                                                 int length, int offset = 0)
{
    auto row = std::make_unique<rfccpp::MetadataRow>();
    row->fieldName = name;
    row->intType = intType;
    row->dataType = dataType;
    row->length = length;
    row->offset = offset;
    return row;
}

struct TypeCase {
    const wchar_t* intType;
    const wchar_t* dataType;
    int intlen;
    const wchar_t* sqlType;
    int widthNonUnicode;
    int widthUnicode;
};

TEST(ConvertFieldTypeTest, EveryAbapTypeHasItsSqlTypeAndWidth)
{
    const TypeCase cases[] = {
        {L"8", L"INT8", 8, L"int", 8, 8},        {L"C", L"CHAR", 40, L"nvarchar", 40, 20},
        {L"N", L"NUMC", 12, L"nvarchar", 12, 6}, {L"D", L"DATS", 16, L"nvarchar", 10, 10},
        {L"T", L"TIMS", 12, L"nvarchar", 10, 10}, {L"F", L"FLTP", 8, L"float", 8, 8},
        {L"a", L"D16D", 8, L"float", 8, 8},      {L"e", L"D34D", 16, L"float", 8, 8},
        {L"I", L"INT4", 4, L"int", 4, 2},        {L"b", L"INT1", 1, L"int", 1, 0},
        {L"s", L"INT2", 2, L"int", 2, 1},        {L"P", L"DEC", 8, L"nvarchar", 20, 20},
        {L"p", L"UTCL", 8, L"nvarchar", 19, 19}, {L"X", L"INT1", 1, L"int", 4, 4},
        {L"X", L"INT2", 2, L"int", 4, 4},        {L"X", L"INT4", 4, L"int", 4, 4},
        {L"X", L"RAW", 16, L"nvarchar", 32, 32}, {L"X", L"LRAW", 100, L"nvarchar", 200, 200},
        {L"X", L"PREC", 2, L"int", 4, 4},        {L"X", L"PREC", 4, L"int", 4, 4},
        {L"X", L"PREC", 8, L"int", 8, 4},        {L"X", L"PREC", 6, L"int", 6, 3},
        {L"X", L"PREC", 1, L"int", 4, 0},        {L"X", L"CLNT", 6, L"int", 6, 3},
    };
    for (bool unicode : {false, true}) {
        for (const TypeCase& c : cases) {
            rfccpp::MetadataTConRowList metadata;
            metadata.add(metadataRow(L"F", c.intType, c.dataType, c.intlen));
            SapTable table;
            table.convertFieldType(metadata, unicode);
            const IField& field = *(*table.getFieldList())[0];
            const std::string label = util::toUtf8(c.intType) + " " + util::toUtf8(c.dataType) + " " +
                                      std::to_string(c.intlen) + (unicode ? " unicode" : "");
            EXPECT_EQ(field.sqlType, _bstr_t(c.sqlType)) << label;
            EXPECT_EQ(field.width, unicode ? c.widthUnicode : c.widthNonUnicode) << label;
        }
    }
}

TEST(ConvertFieldTypeTest, FieldsCarryTheMetadataInOrder)
{
    rfccpp::MetadataTConRowList metadata;
    auto client = metadataRow(L"MANDT", L"C", L"CLNT", 6, 0);
    client->keyFlag = L"X";
    client->skip = true;
    client->sysId = L"DEV";
    auto name = metadataRow(L"OBJ_NAME", L"C", L"CHAR", 80, 6);
    name->rollName = L"SOBJ_NAME";
    name->fieldText = L"Object name";
    name->decimals = 0;
    name->outputLen = 40;
    name->convExit = L"ALPHA";
    metadata.add(std::move(client));
    metadata.add(std::move(name));

    SapTable table;
    table.convertFieldType(metadata, true);
    IFieldList& fields = *table.getFieldList();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]->name, _bstr_t(L"MANDT"));
    EXPECT_TRUE(fields[0]->key);
    EXPECT_TRUE(fields[0]->clientField);
    EXPECT_EQ(fields[0]->metadataText, _bstr_t(L"DEV"));
    EXPECT_EQ(fields[0]->tableName, _bstr_t(L"TADIR"));
    const IField& second = *fields[1];
    EXPECT_EQ(second.index, 1);
    EXPECT_FALSE(second.key);
    EXPECT_FALSE(second.masked);
    EXPECT_EQ(second.offset, 3) << "characters on a Unicode system";
    EXPECT_EQ(second.intlen, 80) << "bytes";
    EXPECT_EQ(second.width, 40);
    EXPECT_EQ(second.outputlen, 40);
    EXPECT_EQ(second.rollname, _bstr_t(L"SOBJ_NAME"));
    EXPECT_EQ(second.fieldtext, _bstr_t(L"Object name"));
    EXPECT_EQ(second.inttype, _bstr_t(L"C"));
    EXPECT_EQ(second.datatype, _bstr_t(L"CHAR"));
    EXPECT_EQ(second.convexit, _bstr_t(L"ALPHA"));

    rfccpp::MetadataTConRowList other;
    other.add(metadataRow(L"OTHER", L"I", L"INT4", 4));
    table.convertFieldType(other, true);
    EXPECT_EQ(fields.size(), 2u) << "a filled list stays as it is";
    EXPECT_EQ(fields[0]->name, _bstr_t(L"MANDT"));
}

TEST(ConvertFieldTypeTest, UnknownTypeLetterIsRefusedAndLeavesTheListEmpty)
{
    rfccpp::MetadataTConRowList metadata;
    metadata.add(metadataRow(L"OK", L"C", L"CHAR", 2));
    metadata.add(metadataRow(L"ODD", L"g", L"STRG", 8));
    SapTable table;
    try {
        table.convertFieldType(metadata, false);
        ADD_FAILURE() << "no exception";
    } catch (const util::TableException& e) {
        EXPECT_STREQ(e.what(), "unimpl type ->g<- for conversion from R/3 to SQL type in field ODD");
    }
    EXPECT_TRUE(table.getFieldList()->empty());
}

} // namespace
