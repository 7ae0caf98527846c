// SCMON_COLLECT: publishes the call-monitor data of the activity queued since
// the last collection (Activity.h) into SCMON_VDATA and reports how many
// records SCMON holds (the rows of SCMON_VDATA where the image defines that
// table, else none).
#include "sapsim/Activity.h"
#include "sapsim/ModuleRegistry.h"

namespace zl::platform::sapsim {

void registerModuleScmonCollect(ModuleRegistry& registry)
{
    registry.add({std::make_shared<const FunctionDescription>(
                      L"SCMON_COLLECT", std::vector<ParameterSpec>{{L"NO_OF_RECORDS", Direction::Export,
                                                                    FieldSpec{L"", RfcType::Int}}}),
                  [](CallContext& call) {
                      publishScmonActivity(call.image, systemUtcNow(call.system));
                      const bool defined = call.image.tableDefinition(L"SCMON_VDATA").has_value();
                      call.data.setExportInt(L"NO_OF_RECORDS", defined ? call.image.rowCount(L"SCMON_VDATA") : 0);
                  }});
}

} // namespace zl::platform::sapsim
