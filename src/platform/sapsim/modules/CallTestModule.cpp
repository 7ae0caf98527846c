// Z_ZL_CALL_TEST: a customer module for tests of the call layer, present only
// where an image installs it. It echoes its imports into exports, copies the
// structure IS_DATA into ES_DATA with COUNTER raised by one, writes one row of
// ET_SELECTIONS per row of SELECTION_TAB, KEY_SELECTION_TAB and FILTER_TAB
// (the table name, then the row's fields), and fills IV_INT rows of ET_ROWS.
#include "sapsim/ModuleRegistry.h"

#include <string>

namespace zl::platform::sapsim {

namespace {

TypeRef selectionType()
{
    return std::make_shared<const TypeDescription>(
        L"ZZL_SELOPT", std::vector<FieldSpec>{{L"SELNAME", RfcType::Char, 8},
                                              {L"KIND", RfcType::Char, 1},
                                              {L"SIGN", RfcType::Char, 1},
                                              {L"OPTION", RfcType::Char, 2},
                                              {L"LOW", RfcType::Char, 45},
                                              {L"HIGH", RfcType::Char, 45}});
}

TypeRef dataType()
{
    return std::make_shared<const TypeDescription>(
        L"ZZL_CALL_DATA", std::vector<FieldSpec>{{L"COUNTER", RfcType::Int}, {L"NOTE", RfcType::Char, 20}});
}

TypeRef rowType()
{
    return std::make_shared<const TypeDescription>(
        L"ZZL_CALL_ROW", std::vector<FieldSpec>{{L"LINE", RfcType::Char, 20},
                                                {L"NUMBER", RfcType::Int},
                                                {L"DIGITS", RfcType::Num, 6},
                                                {L"RAW", RfcType::Byte, 4}});
}

TypeRef echoType()
{
    return std::make_shared<const TypeDescription>(
        L"ZZL_CALL_ECHO", std::vector<FieldSpec>{{L"TABNAME", RfcType::Char, 20}, {L"ROW", RfcType::Char, 110}});
}

void callTest(CallContext& call)
{
    FunctionData& data = call.data;
    data.setExport(L"EV_TEXT", data.importText(L"IV_TEXT"));
    data.setExport(L"EV_NUM", data.importText(L"IV_NUM"));
    const std::int64_t rows = data.importInt(L"IV_INT");
    data.setExportInt(L"EV_INT", rows * 2);

    const Record& in = data.structure(L"IS_DATA");
    Record& out = data.structure(L"ES_DATA");
    out.setInt(L"COUNTER", in.getInt(L"COUNTER") + 1);
    out.setText(L"NOTE", in.getText(L"NOTE"));

    Table& echo = data.table(L"ET_SELECTIONS");
    for (const wchar_t* name : {L"SELECTION_TAB", L"KEY_SELECTION_TAB", L"FILTER_TAB"}) {
        const Table& selections = data.table(name);
        for (std::size_t i = 0; i < selections.rowCount(); ++i) {
            const Record& r = selections.row(i);
            std::wstring text;
            for (const auto* field : {L"SELNAME", L"KIND", L"SIGN", L"OPTION", L"LOW", L"HIGH"})
                text += r.getText(field) + L"|";
            Record& line = echo.appendRow();
            line.setText(L"TABNAME", name);
            line.setText(L"ROW", text);
        }
    }

    Table& out_rows = data.table(L"ET_ROWS");
    for (std::int64_t n = 1; n <= rows; ++n) {
        Record& row = out_rows.appendRow();
        row.setText(L"LINE", L"ROW " + std::to_wstring(n));
        row.setInt(L"NUMBER", n);
        row.setText(L"DIGITS", std::to_wstring(n * 7));
        row.setBytes(L"RAW", std::string{static_cast<char>(n), '\xAB', '\0', '\xFF'});
    }
}

} // namespace

void registerModuleCallTest(ModuleRegistry& registry)
{
    const TypeRef selections = selectionType();
    const TypeRef structure = dataType();
    ModuleDefinition definition{
        std::make_shared<const FunctionDescription>(
            L"Z_ZL_CALL_TEST",
            std::vector<ParameterSpec>{
                {L"IV_TEXT", Direction::Import, FieldSpec{L"", RfcType::Char, 10}, true},
                {L"IV_NUM", Direction::Import, FieldSpec{L"", RfcType::Num, 10}, true},
                {L"IV_INT", Direction::Import, FieldSpec{L"", RfcType::Int}, true},
                {L"IS_DATA", Direction::Import, structure, true},
                {L"EV_TEXT", Direction::Export, FieldSpec{L"", RfcType::Char, 10}},
                {L"EV_NUM", Direction::Export, FieldSpec{L"", RfcType::Char, 10}},
                {L"EV_INT", Direction::Export, FieldSpec{L"", RfcType::Int}},
                {L"ES_DATA", Direction::Export, structure},
                {L"SELECTION_TAB", Direction::Tables, selections, true},
                {L"KEY_SELECTION_TAB", Direction::Tables, selections, true},
                {L"FILTER_TAB", Direction::Tables, selections, true},
                {L"ET_SELECTIONS", Direction::Tables, echoType(), true},
                {L"ET_ROWS", Direction::Tables, rowType(), true},
            }),
        callTest};
    definition.addOn = true;
    definition.whereTable = L"SELECTION_TAB";
    registry.add(std::move(definition));
}

} // namespace zl::platform::sapsim
