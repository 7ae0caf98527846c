// Repository tables of real size: `sapsim_bench` creates a fresh image in a
// temporary directory, fills TADIR with generated rows, and serves it in
// batches through /CORVA/RFC_GET_TABLE_DATA2 the way the agent's reader asks.
#include "sapsim/Generator.h"
#include "sapsim/ResumingTableRead.h"
#include "sapsim/Session.h"

#include <benchmark/benchmark.h>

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

static void GenerateTadir(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        SystemImage image = freshImage();
        state.ResumeTiming();
        generateRepository(image, {state.range(0), 0, 1});
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(kDirectory);
}
BENCHMARK(GenerateTadir)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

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
