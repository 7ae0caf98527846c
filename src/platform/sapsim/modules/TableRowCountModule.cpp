// /CORVA/RFC_GET_TABLE_ROW_COUNT: counts the rows of the table named in
// SELECTION_TAB (SELNAME "TABC") that pass the select-options of
// KEY_SELECTION_TAB (of a client-dependent table only the logon client's
// rows). RCODE 0 with NUM_OF_ROWS; 9 for a table the dictionary
// lacks (variant "exceptions": the ABAP exception NOTFOUND instead); 14 when
// the user may not read the table (S_TABU_DIS or S_TABU_NAM, as the
// table-data modules check); 7 for a
// selection the module cannot evaluate.
#include "RcodeAnswer.h"
#include "sapsim/Authority.h"
#include "sapsim/ModuleRegistry.h"
#include "sapsim/RfcFailure.h"
#include "sapsim/SelectOptions.h"
#include "win/Unicode.h"

#include <cstdio>

namespace zl::platform::sapsim {

namespace {

std::wstring tableNameOf(const Table& selections)
{
    for (std::size_t i = 0; i < selections.rowCount(); ++i)
        if (selections.row(i).getTrimmed(L"SELNAME") == L"TABC")
            return selections.row(i).getTrimmed(L"LOW");
    return {};
}

void countRows(CallContext& call, bool raiseNotFound)
{
    const std::wstring table = tableNameOf(call.data.table(L"SELECTION_TAB"));
    const auto definition = call.image.tableDefinition(table);
    if (!definition) {
        if (raiseNotFound)
            throw RfcFailure::abapException(L"NOTFOUND", L"Table " + table + L" not found");
        return answer(call, 9, L"Table " + table + L" does not exist");
    }
    if (!mayReadTable(call, table))
        return answer(call, 14, L"No authorization to read table " + table);

    std::int64_t rows = 0;
    try {
        const auto options = SelectOptions::fromTable(call.data.table(L"KEY_SELECTION_TAB"), *definition);
        const auto count = [&](const std::vector<std::string>& row) {
            rows += options.matches(*definition, row) ? 1 : 0;
            return true;
        };
        // Open SQL sees the logon client's rows of a client-dependent table only.
        if (definition->clientDependent)
            call.image.forEachRowWithKey(table, {call.logon.client}, count);
        else
            call.image.forEachRow(table, count);
    } catch (const RfcFailure& failure) {
        return answer(call, 7, L"Invalid selection: " + failure.message());
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(rows));
    answer(call, 0, L"");
    call.data.setExport(L"NUM_OF_ROWS", utf8ToWide(digits));
    // The kind of the table: T transparent, V view, P pooled, C cluster.
    const std::wstring& tabclass = definition->tabclass;
    call.data.setExport(L"TABLE_VIEW_FLAG", tabclass == L"TRANSP" ? L"T" : tabclass.substr(0, 1));
}

} // namespace

void registerModuleTableRowCount(ModuleRegistry& registry)
{
    const std::vector<ParameterSpec> parameters{
        {L"DEBUG_MODE", Direction::Import, FieldSpec{L"", RfcType::Char, 1}, true},
        {L"RCODE", Direction::Export, FieldSpec{L"", RfcType::Int}},
        {L"RCODE_TEXT", Direction::Export, FieldSpec{L"", RfcType::Char, 73}},
        {L"TABLE_VIEW_FLAG", Direction::Export, FieldSpec{L"", RfcType::Char, 1}},
        {L"NUM_OF_ROWS", Direction::Export, FieldSpec{L"", RfcType::Char, 10}},
        {L"SELECTION_TAB", Direction::Tables, selectionRowType()},
        {L"KEY_SELECTION_TAB", Direction::Tables, selectionRowType()},
    };
    const auto description =
        std::make_shared<const FunctionDescription>(L"/CORVA/RFC_GET_TABLE_ROW_COUNT", parameters);
    registry.add({description, [](CallContext& call) { countRows(call, false); }, true});
    registry.add({description, [](CallContext& call) { countRows(call, true); }, true, "exceptions"});
}

} // namespace zl::platform::sapsim
