// Cost of ILogger::checkForAbort, which every SAP row loop calls once per row.
#include "ILogger.h"
#include "SystemInfo.h"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>

using namespace zl::abap::util;

namespace {
std::shared_ptr<ILogger> benchLogger()
{
    // Created once, on the first call, so all benchmark threads check the same logger and repeated
    // runs do not create another.
    static const auto logger = LoggerManager::instance().create(std::make_shared<spdlog::logger>("bench"));
    return logger;
}
} // namespace

static void BM_CheckForAbort(benchmark::State& state)
{
    const auto logger = benchLogger();
    for (auto _ : state)
        logger->checkForAbort();
}
// Four threads against one shows what sharing the logger costs.
BENCHMARK(BM_CheckForAbort)->Threads(1)->Threads(4);

static void BM_CheckLowMemory(benchmark::State& state)
{
    for (auto _ : state)
        checkLowMemory();
}
BENCHMARK(BM_CheckLowMemory);

BENCHMARK_MAIN();
