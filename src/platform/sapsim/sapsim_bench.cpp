// Repository tables of real size: `sapsim_bench` creates a fresh image per
// run in a temporary directory and generates a repository with one or three
// million TADIR rows, with and without the global-type uses (WBCROSSGT, the
// largest table), and serves TADIR in batches through
// /CORVA/RFC_GET_TABLE_DATA2 the way the agent's reader asks. Run one size per
// process (--benchmark_filter) to read its peak memory.
#include "sapsim/Generator.h"
#include "sapsim/ResumingTableRead.h"
#include "sapsim/Session.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

using namespace zl::platform::sapsim;

namespace {

const std::filesystem::path kDirectory = std::filesystem::temp_directory_path() / "zl-sapsim-bench";

SystemImage freshImage()
{
    std::filesystem::remove_all(kDirectory);
    std::filesystem::create_directories(kDirectory);
    SystemAttributes attributes;
    attributes.hosts = {"bench"};
    return SystemImage::create((kDirectory / "bench.db").string(), attributes);
}

} // namespace

static void GenerateRepository(benchmark::State& state)
{
    std::int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SystemImage image = freshImage();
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
    std::filesystem::remove_all(kDirectory);
}
BENCHMARK(GenerateRepository)
    ->Args({1'000'000, 0})
    ->Args({3'000'000, 0})
    ->Args({1'000'000, 100})
    ->Args({3'000'000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Arguments: TADIR rows, batch rows. Items are delivered rows.
static void ServeTadirInBatches(benchmark::State& state)
{
    {
        SystemImage image = freshImage();
        generateRepository(image, {state.range(0), 0, 1});
        image.addUser("100", "BENCH", "bench");
        image.setModule("/CORVA/RFC_GET_TABLE_DATA2", true);
    }
    setenv("ZL_SAP_LANDSCAPE", kDirectory.c_str(), 1);
    std::int64_t rows = 0, calls = 0;
    for (auto _ : state) {
        auto session = Session::logon({"bench", "00", "100", "BENCH", "bench", ""});
        ResumingTableRead read(*session, L"TADIR", state.range(1));
        std::int64_t delivered = 0;
        while (read.next())
            delivered += static_cast<std::int64_t>(read.rows().size());
        calls += read.calls();
        rows += delivered;
        if (delivered != state.range(0))
            state.SkipWithError("not every row was delivered");
    }
    state.SetItemsProcessed(rows);
    state.counters["calls"] = static_cast<double>(calls);
    std::filesystem::remove_all(kDirectory);
}
BENCHMARK(ServeTadirInBatches)
    ->Args({1'000'000, 2'000})
    ->Args({1'000'000, 20'000})
    ->Args({3'000'000, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
