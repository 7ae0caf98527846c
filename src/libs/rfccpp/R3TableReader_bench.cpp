// Reading a generated TADIR through the batched reader. Beside the reader's
// rows/s it reports the rows/s of the simulated table-data module alone
// answering the same batches (the time the reader spent in its calls). The image is generated once per run
// in a temporary landscape; ZL_BENCH_TADIR_ROWS overrides its size (1,000,000).
#include "rfccpp/R3ReadOptions.h"
#include "rfccpp/R3TableReader.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/Select.h"
#include "rfccpp/testing/QasParams.h"
#include "sapsim/Generator.h"
#include "sapsim/TestLandscape.h"
#include "util/ILogger.h"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <chrono>

using namespace zl::abap::rfccpp;
using zl::platform::sapsim::TestLandscape;

namespace {

std::int64_t tadirRows()
{
    const char* text = std::getenv("ZL_BENCH_TADIR_ROWS");
    return text ? std::atoll(text) : 1'000'000;
}

const std::shared_ptr<zl::abap::util::ILogger>& quietLogger()
{
    static const auto logger = [] {
        auto made = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
        made->set_level(spdlog::level::info);
        return zl::abap::util::LoggerManager::instance().create(made);
    }();
    return logger;
}

struct ReadResult {
    std::int64_t rows = 0;
    int batches = 0;
    int batchRows = 0;
    std::chrono::nanoseconds callTime{0};
};

ReadResult readTadir(int batchRows)
{
    auto conn = std::make_unique<RfcConn>(quietLogger()->getLogger());
    conn->setConnectionParams(zl::abap::testing::qasParams());
    R3ReadOptions options;
    options.batchRows = batchRows;
    SelectList selects;
    std::vector<_bstr_t> columns;
    R3TableReader reader(conn.get(), quietLogger());
    reader.setReadOptions(&options);
    reader.setSysId(conn->sysId());
    reader.setTableName(L"TADIR");
    reader.setSelects(&selects);
    reader.setColsToRead(&columns);
    reader.initCalls();
    reader.startRead();
    ReadResult result;
    while (const unsigned char* row = reader.getNextRowFromR3()) {
        benchmark::DoNotOptimize(row);
        ++result.rows;
    }
    result.batches = reader.batchCount();
    result.batchRows = options.batchRows;
    result.callTime = reader.callTime();
    return result;
}

// Generated once; one untimed read warms the image's pages for whichever benchmark runs first.
void prepareLandscape()
{
    static std::optional<TestLandscape> landscape;
    if (landscape)
        return;
    landscape.emplace();
    auto image = landscape->image();
    for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_NAMETAB"})
        image.setModule(module, true);
    zl::platform::sapsim::generateRepository(image, {tadirRows(), 0, 1});
    readTadir(0);
}

// Argument: rows per batch, 0 for the batch the reader derives from the row length.
void ReaderReadsTadir(benchmark::State& state)
{
    prepareLandscape();
    ReadResult result;
    double moduleSeconds = 0;
    for (auto _ : state) {
        result = readTadir(static_cast<int>(state.range(0)));
        moduleSeconds += std::chrono::duration<double>(result.callTime).count();
    }
    const double rows = static_cast<double>(result.rows) * static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(result.rows);
    state.counters["batch"] = result.batchRows;
    state.counters["batches"] = result.batches;
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["module rows/s"] = moduleSeconds > 0 ? rows / moduleSeconds : 0;
}

} // namespace

BENCHMARK(ReaderReadsTadir)->Arg(0)->Arg(10'000)->Arg(1'000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
