// Repository tables of real size: `sapsim_bench` creates a fresh image per run
// in a temporary directory, generates a repository with one or three million
// TADIR rows (with and without the global-type uses, WBCROSSGT, the largest
// table), and serves TADIR in batches through /CORVA/RFC_GET_TABLE_DATA2 the
// way the agent's reader asks. Run one benchmark per process
// (--benchmark_filter) to read its peak memory. Further: publishing queued
// activity (SCMON_COLLECT, SWNC_COLLECTOR_STARTER) and the per-call cost of
// remote calls, through /CORVA/RFC_SCAN_SOURCE.
#include "sapsim/Activity.h"
#include "sapsim/Generator.h"
#include "sapsim/ResumingTableRead.h"
#include "sapsim/Session.h"
#include "sapsim/UserMaster.h"
#include "win/Unicode.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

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

// A repository with program sources (no global-type uses) and a user BENCH.
void generateBenchSystem(std::int64_t tadirRows)
{
    SystemImage image = freshImage();
    generateRepository(image, {.tadirRows = tadirRows, .seed = 11, .typeUsePercent = 0});
    image.addUser("100", "BENCH", "bench");
    grantFullAuthorization(image, {"100", "BENCH"});
    image.setModule("/CORVA/RFC_SCAN_SOURCE", true);
}

double secondsOf(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

// Arguments: TADIR rows, WBCROSSGT density in percent (0: none).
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
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = peakRssMegabytes();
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
        generateRepository(image, {state.range(0), 0, 1, 0});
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
    state.counters["peak_rss_MB"] = peakRssMegabytes();
    std::filesystem::remove_all(kDirectory);
}
BENCHMARK(ServeTadirInBatches)
    ->Args({1'000'000, 2'000})
    ->Args({1'000'000, 20'000})
    ->Args({3'000'000, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Arguments: TADIR rows, queued steps. Both collectors publish every step once.
static void PublishActivity(benchmark::State& state)
{
    double scmon = 0, stad = 0;
    for (auto _ : state) {
        state.PauseTiming();
        generateBenchSystem(state.range(0));
        SystemImage image = SystemImage::open((kDirectory / "bench.db").string());
        generateActivity(image, {.steps = state.range(1), .seed = 5});
        const auto system = image.attributes();
        const auto now = systemUtcNow(system);
        state.ResumeTiming();
        scmon += secondsOf([&] { publishScmonActivity(image, now); });
        stad += secondsOf([&] { publishStadActivity(image, system, now); });
        if (image.rowCount(L"ZSIM_ACT_STEPS") != 0)
            state.SkipWithError("steps are left in the queue");
    }
    state.counters["scmon_s"] = scmon / static_cast<double>(state.iterations());
    state.counters["stad_s"] = stad / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = peakRssMegabytes();
    std::filesystem::remove_all(kDirectory);
}
BENCHMARK(PublishActivity)->Args({60'000, 60'000})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Arguments: TADIR rows, calls. Each call scans another report of the repository.
static void ScanSourceCalls(benchmark::State& state)
{
    generateBenchSystem(state.range(0));
    std::vector<std::wstring> reports;
    SystemImage::open((kDirectory / "bench.db").string())
        .forEachRowWithKey(L"TADIR", {"R3TR", "PROG"}, [&](const std::vector<std::string>& row) {
            reports.push_back(zl::platform::utf8ToWide(row.at(2)));
            return static_cast<std::int64_t>(reports.size()) < state.range(1);
        });
    setenv("ZL_SAP_LANDSCAPE", kDirectory.c_str(), 1);
    std::int64_t statements = 0;
    for (auto _ : state) {
        auto session = Session::logon({"bench", "00", "100", "BENCH", "bench", ""});
        const FunctionRef description = session->functionDescription(L"/CORVA/RFC_SCAN_SOURCE");
        for (const auto& report : reports) {
            FunctionData data(description);
            data.scalars().setText(L"PROGRAM_NAME", report);
            session->invoke(data);
            statements += static_cast<std::int64_t>(data.table(L"CRITICAL_STATEMENTS").rowCount());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(reports.size()));
    state.counters["statements"] = static_cast<double>(statements);
    std::filesystem::remove_all(kDirectory);
}
BENCHMARK(ScanSourceCalls)->Args({60'000, 5'000})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
