// /CORVA/RFC_GET_FIORI_DESCS: the Fiori applications of the system with the
// BSP application that implements each, from the image's ZSIM_FIORI_APPS
// (none without that table), in its row order.
#include "sapsim/ModuleRegistry.h"
#include "sapsim/ModuleStores.h"
#include "win/Unicode.h"

namespace zl::platform::sapsim {

namespace {

void fioriDescs(CallContext& call)
{
    const TableDefinition store = fioriStoreTable();
    if (!call.image.tableDefinition(store.name))
        return;
    Table& out = call.data.table(L"OUT_O2APPL");
    call.image.forEachRow(store.name, [&](const std::vector<std::string>& row) {
        Record& record = out.appendRow();
        record.setText(L"FIORI_ID", utf8ToWide(row.size() > 1 ? row[1] : std::string()));
        record.setText(L"WAPA_NAME", utf8ToWide(row.size() > 2 ? row[2] : std::string()));
        return true;
    });
}

} // namespace

void registerModuleFioriDescs(ModuleRegistry& registry)
{
    TableDefinition rowType = fioriStoreTable();
    rowType.name = L"/CORVA/S_FIORI_DESC";
    rowType.fields.erase(rowType.fields.begin());
    registry.add({std::make_shared<const FunctionDescription>(
                      L"/CORVA/RFC_GET_FIORI_DESCS",
                      std::vector<ParameterSpec>{{L"OUT_O2APPL", Direction::Tables, rowType.typeDescription()}}),
                  fioriDescs, true});
}

} // namespace zl::platform::sapsim
