// SWNC_COLLECTOR_STARTER: starts the workload collector. The simulated
// statistics are readable at once, so there is nothing to do.
#include "sapsim/ModuleRegistry.h"

namespace zl::platform::sapsim {

void registerModuleSwncCollectorStarter(ModuleRegistry& registry)
{
    registry.add({std::make_shared<const FunctionDescription>(L"SWNC_COLLECTOR_STARTER", std::vector<ParameterSpec>{}),
                  [](CallContext&) {}});
}

} // namespace zl::platform::sapsim
