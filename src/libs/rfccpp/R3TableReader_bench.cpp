// Reading a generated TADIR through the batched reader. Beside the reader's
// rows/s it reports the rows/s of the simulated table-data module alone
// answering the same batches, summed from the reader's per-batch statistics
// lines (the time of each batch's call). The image is generated once per run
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
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

using namespace zl::abap::rfccpp;
using zl::platform::sapsim::TestLandscape;

namespace {

std::int64_t tadirRows()
{
    const char* text = std::getenv("ZL_BENCH_TADIR_ROWS");
    return text ? std::atoll(text) : 1'000'000;
}

// The statistics lines of the reader, kept in memory (debug level, message only).
struct StatisticsLog {
    std::ostringstream lines;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<zl::abap::util::ILogger> iLogger;

    StatisticsLog()
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(lines);
        sink->set_pattern("%v");
        logger = std::make_shared<spdlog::logger>("bench", sink);
        logger->set_level(spdlog::level::debug);
        iLogger = zl::abap::util::LoggerManager::instance().create(logger);
    }

    // Milliseconds of all batches logged since the last call ("time=HH:MM:SS.mmm").
    double takeBatchMilliseconds()
    {
        std::istringstream in(lines.str());
        lines.str({});
        double total = 0;
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find(". time=");
            if (!line.starts_with("sysid=") || at == std::string::npos)
                continue;
            int hours = 0, minutes = 0;
            double seconds = 0;
            if (std::sscanf(line.c_str() + at + 7, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
                total += ((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0;
        }
        return total;
    }
};

StatisticsLog& statisticsLog()
{
    static StatisticsLog log;
    return log;
}

struct ReadResult {
    std::int64_t rows = 0;
    int batches = 0;
    int batchRows = 0;
};

ReadResult readTadir(int batchRows)
{
    auto conn = std::make_unique<RfcConn>(statisticsLog().logger);
    conn->setConnectionParams(zl::abap::testing::qasParams());
    R3ReadOptions options;
    options.batchRows = batchRows;
    SelectList selects;
    std::vector<_bstr_t> columns;
    R3TableReader reader(conn.get(), statisticsLog().iLogger);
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
    statisticsLog().takeBatchMilliseconds();
}

// Argument: rows per batch, 0 for the batch the reader derives from the row length.
void ReaderReadsTadir(benchmark::State& state)
{
    prepareLandscape();
    ReadResult result;
    double moduleMilliseconds = 0;
    for (auto _ : state) {
        result = readTadir(static_cast<int>(state.range(0)));
        moduleMilliseconds += statisticsLog().takeBatchMilliseconds();
    }
    const double rows = static_cast<double>(result.rows) * static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(result.rows);
    state.counters["batch"] = result.batchRows;
    state.counters["batches"] = result.batches;
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["module rows/s"] = moduleMilliseconds > 0 ? rows * 1000.0 / moduleMilliseconds : 0;
}

} // namespace

BENCHMARK(ReaderReadsTadir)->Arg(0)->Arg(10'000)->Arg(1'000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
