// /CORVA/RFC_GET_NAMETAB: the dictionary's field list of a table (GT_NAMTAB)
// and its row length in bytes in the system's layout (GT_HEADER). A table
// the dictionary lacks raises the ABAP exception NOT_FOUND.
#include "sapsim/ModuleRegistry.h"
#include "sapsim/RfcFailure.h"

namespace zl::platform::sapsim {

namespace {

// Answers a field-list request by laying out the dictionary definition and writing one GT_NAMTAB
// row per field, then a single GT_HEADER row for the table. The handler fills its rows by column
// name, so the names in the two row types here and those in the handler must change together. The
// registration binds the handler and both types to the remote name. The table lookup comes first,
// so an unknown table ends the call before either result table gets a row.
TypeRef namtabRowType()
{
    return std::make_shared<const TypeDescription>(
        L"/CORVA/NAMTAB", std::vector<FieldSpec>{{L"VIEWNAME", RfcType::Char, 30},
                                                 {L"FIELDNAME", RfcType::Char, 30},
                                                 {L"POSITION", RfcType::Num, 4},
                                                 {L"KEYFLAG", RfcType::Char, 1},
                                                 {L"INTTYPE", RfcType::Char, 1},
                                                 {L"DATATYPE", RfcType::Char, 4},
                                                 {L"INTLEN", RfcType::Int},
                                                 {L"OFFSET", RfcType::Int},
                                                 {L"DECIMALS", RfcType::Int}});
}

TypeRef headerRowType()
{
    return std::make_shared<const TypeDescription>(
        L"/CORVA/NAMTAB_HEADER",
        std::vector<FieldSpec>{{L"TABNAME", RfcType::Char, 30}, {L"TABLEN", RfcType::Int}, {L"CLIDEP", RfcType::Char, 1}});
}

void nametab(CallContext& call)
{
    const std::wstring table = call.data.scalars().getTrimmed(L"TABLE_VIEW_NAME");
    const auto definition = call.image.tableDefinition(table);
    if (!definition)
        throw RfcFailure::abapException(L"NOT_FOUND", L"Table " + table + L" not found");
    // Lengths and offsets have to come from this layout, because they depend on the system's
    // encoding. CHAR fields of 3 and 10 characters start at bytes 0 and 3 with one-byte
    // characters, but at 0 and 6 with two-byte characters, where the second takes 20 bytes.
    const auto layout = tableLayout(*definition, call.system.encoding());
    Table& fields = call.data.table(L"GT_NAMTAB");
    for (std::size_t i = 0; i < definition->fields.size(); ++i) {
        const DictField& f = definition->fields[i];
        // The layout keeps the dictionary's field order, so one index serves both lists; POSITION
        // is that index plus 1.
        const FieldDescription& placed = layout.type->fields()[i];
        Record& row = fields.appendRow();
        row.setText(L"VIEWNAME", table);
        row.setText(L"FIELDNAME", f.name);
        row.setText(L"POSITION", std::to_wstring(i + 1));
        row.setText(L"KEYFLAG", f.key ? L"X" : L" ");
        row.setText(L"INTTYPE", std::wstring(1, f.inttype));
        // A definition may leave the data type empty; the default for the internal type then fills
        // the column.
        row.setText(L"DATATYPE", f.datatype.empty() ? defaultDatatype(f.inttype) : f.datatype);
        row.setInt(L"INTLEN", placed.length(layout.unicode));
        row.setInt(L"OFFSET", placed.offset(layout.unicode));
        row.setInt(L"DECIMALS", f.decimals);
    }
    Record& header = call.data.table(L"GT_HEADER").appendRow();
    header.setText(L"TABNAME", table);
    header.setInt(L"TABLEN", layout.rowLength);
    header.setText(L"CLIDEP", definition->clientDependent ? L"X" : L" ");
}

} // namespace

void registerModuleNametab(ModuleRegistry& registry)
{
    registry.add({std::make_shared<const FunctionDescription>(
                      L"/CORVA/RFC_GET_NAMETAB",
                      std::vector<ParameterSpec>{
                          {L"TABLE_VIEW_NAME", Direction::Import, FieldSpec{L"", RfcType::Char, 30}},
                          {L"GT_NAMTAB", Direction::Tables, namtabRowType()},
                          {L"GT_HEADER", Direction::Tables, headerRowType()},
                      }),
                  nametab, true});
}

} // namespace zl::platform::sapsim
