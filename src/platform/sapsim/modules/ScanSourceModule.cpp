// /CORVA/RFC_SCAN_SOURCE: the statements of a program's ABAP source from the
// image's source store, one row per statement in source order: NAME the
// keyword, PARAMETER the first operand (both upper case). The contents of an
// INCLUDE whose source is stored follow its row, closed by an END_INCLUDE
// row. A program without stored source gives no rows.
#include "sapsim/AbapSource.h"
#include "sapsim/ModuleRegistry.h"

namespace zl::platform::sapsim {

namespace {

void scanSource(CallContext& call)
{
    const std::wstring program = toUpperText(call.data.scalars().getTrimmed(L"PROGRAM_NAME"));
    Table& out = call.data.table(L"CRITICAL_STATEMENTS");
    for (const auto& statement : scanStoredSource(call.image, program)) {
        Record& row = out.appendRow();
        row.setText(L"NAME", statement.name.substr(0, 30));
        row.setText(L"PARAMETER", statement.parameter.substr(0, 72));
    }
}

} // namespace

void registerModuleScanSource(ModuleRegistry& registry)
{
    const auto rowType = std::make_shared<const TypeDescription>(
        L"/CORVA/S_STATEMENT",
        std::vector<FieldSpec>{{L"NAME", RfcType::Char, 30}, {L"PARAMETER", RfcType::Char, 72}});
    registry.add({std::make_shared<const FunctionDescription>(
                      L"/CORVA/RFC_SCAN_SOURCE",
                      std::vector<ParameterSpec>{
                          {L"PROGRAM_NAME", Direction::Import, FieldSpec{L"", RfcType::Char, 40}},
                          {L"CRITICAL_STATEMENTS", Direction::Tables, rowType},
                      }),
                  scanSource, true});
}

} // namespace zl::platform::sapsim
