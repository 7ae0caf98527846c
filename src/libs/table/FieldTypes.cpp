// The field list of an SAP table from its metadata: SQL type and width per ABAP type.
#include "DSTable.h"

#include "rfccpp/MetadataRow.h"
#include "util/AgentExceptions.h"

#include <memory>
#include <string_view>

namespace zl::abap::table {

namespace {

struct SqlColumnType {
    const wchar_t* sqlType;
    int width;
};

// By the first letter of INTTYPE; `bytes` is INTLEN, `characters` the same in
// characters (half of it on a Unicode system).
SqlColumnType sqlColumnTypeOf(const rfccpp::MetadataRow& row, int bytes, int characters)
{
    const wchar_t letter = row.intType.length() > 0 ? row.intType.view().front() : L'\0';
    const std::wstring_view dataType = row.dataType.view();
    switch (letter) {
    case L'8':
        return {L"int", 8};
    case L'C':
    case L'N':
        return {L"nvarchar", characters};
    case L'D':
    case L'T':
        return {L"nvarchar", 10};
    case L'F':
    case L'a':
    case L'e':
        return {L"float", 8};
    case L'I':
    case L'b':
    case L's':
        return {L"int", characters};
    case L'P':
        return {L"nvarchar", 2 * bytes + 4};
    case L'p':
        return {L"nvarchar", 19};
    case L'X':
        if (dataType == L"INT1" || dataType == L"INT2" || dataType == L"INT4")
            return {L"int", 4};
        if (dataType == L"RAW" || dataType == L"LRAW")
            return {L"nvarchar", 2 * bytes};
        if (dataType == L"PREC")
            return {L"int", characters == 1 || characters == 2 || characters == 4 ? 4 : characters};
        return {L"int", characters};
    default:
        throw util::TableException(L"unimpl type ->" + std::wstring(1, letter) +
                                   L"<- for conversion from R/3 to SQL type in field " +
                                   std::wstring(row.fieldName.view()));
    }
}

} // namespace

void DSTable::convertFieldType(const rfccpp::MetadataTConRowList& metadata, bool unicode)
{
    if (!fields_.empty())
        return;
    IFieldList built;
    for (const auto& row : metadata.rows()) {
        const int characters = unicode ? row->length / 2 : row->length;
        const SqlColumnType type = sqlColumnTypeOf(*row, row->length, characters);
        auto field = std::make_unique<IField>();
        field->metadataText = row->sysId;
        field->tableName = name_;
        field->name = row->fieldName;
        field->sqlType = type.sqlType;
        field->width = type.width;
        field->key = row->keyFlag == L"X";
        field->clientField = row->skip;
        field->rollname = row->rollName;
        field->fieldtext = row->fieldText;
        field->intlen = row->length;
        field->decimals = row->decimals;
        field->outputlen = row->outputLen;
        field->offset = unicode ? row->offset / 2 : row->offset;
        field->index = static_cast<int>(built.size());
        field->inttype = row->intType;
        field->datatype = row->dataType;
        field->convexit = row->convExit;
        built.push_back(field.release());
    }
    static_cast<std::vector<IField*>&>(fields_).swap(built);
    fields_.setNameMap(nullptr);
}

} // namespace zl::abap::table
