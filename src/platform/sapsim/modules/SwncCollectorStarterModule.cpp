// SWNC_COLLECTOR_STARTER: starts the workload collector, which writes the
// statistics records of the activity queued since its last run (Activity.h)
// into the STAD stores; they are readable at once.
#include "sapsim/Activity.h"
#include "sapsim/ModuleRegistry.h"

namespace zl::platform::sapsim {

void registerModuleSwncCollectorStarter(ModuleRegistry& registry)
{
    registry.add({std::make_shared<const FunctionDescription>(L"SWNC_COLLECTOR_STARTER", std::vector<ParameterSpec>{}),
                  [](CallContext& call) { publishStadActivity(call.image, call.system, systemUtcNow(call.system)); }});
}

} // namespace zl::platform::sapsim
