// Generating a repository of real size: `sapsim_bench` creates a fresh image
// per run in a temporary directory and generates a repository with one or
// three million TADIR rows, with and without the global-type uses
// (WBCROSSGT, the largest table). Run one size per process
// (--benchmark_filter) to read its peak memory.
#include "sapsim/Generator.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>

using namespace zl::platform::sapsim;

static void GenerateRepository(benchmark::State& state)
{
    const auto dir = std::filesystem::temp_directory_path() / "zl-sapsim-bench";
    std::int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        SystemAttributes attributes;
        attributes.hosts = {"bench"};
        SystemImage image = SystemImage::create((dir / "bench.db").string(), attributes);
        state.ResumeTiming();
        generateRepository(image, {state.range(0), 0, 1, static_cast<int>(state.range(1))});
        state.PauseTiming();
        rows = 0;
        for (const wchar_t* table : kGeneratedTables)
            rows += image.rowCount(table);
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::filesystem::remove_all(dir);
}
BENCHMARK(GenerateRepository)
    ->Args({1'000'000, 0})
    ->Args({3'000'000, 0})
    ->Args({1'000'000, 100})
    ->Args({3'000'000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
