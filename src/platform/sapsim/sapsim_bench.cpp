// Generating a repository of real size: `sapsim_bench` creates a fresh image
// per run in a temporary directory and fills TADIR with one million rows.
#include "sapsim/Generator.h"

#include <benchmark/benchmark.h>

#include <filesystem>

using namespace zl::platform::sapsim;

static void GenerateTadir(benchmark::State& state)
{
    const auto dir = std::filesystem::temp_directory_path() / "zl-sapsim-bench";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        SystemAttributes attributes;
        attributes.hosts = {"bench"};
        SystemImage image = SystemImage::create((dir / "bench.db").string(), attributes);
        state.ResumeTiming();
        generateRepository(image, {state.range(0), 0, 1});
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(dir);
}
BENCHMARK(GenerateTadir)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
