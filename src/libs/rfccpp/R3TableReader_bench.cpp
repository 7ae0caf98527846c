// Reading a generated TADIR through the batched reader, beside the simulated
// table-data module alone answering the same batches (resumed by LAST_ROW
// only, rows left in the result table). The image is generated once per run
// in a temporary landscape; ZL_BENCH_TADIR_ROWS overrides its size (1,000,000).
#include "rfccpp/GetNAMETAB.h"
#include "rfccpp/R3ReadOptions.h"
#include "rfccpp/R3TableReader.h"
#include "rfccpp/RfcCallTable.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcGetTableData.h"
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

using namespace zl::abap::rfccpp;
using zl::platform::sapsim::TestLandscape;

namespace {

std::int64_t tadirRows()
{
    const char* text = std::getenv("ZL_BENCH_TADIR_ROWS");
    return text ? std::atoll(text) : 1'000'000;
}

std::int64_t readThroughModuleAlone(int batchRows);

// Generated once; one untimed pass warms the image's pages for whichever benchmark runs first.
TestLandscape& landscape()
{
    static std::optional<TestLandscape> instance;
    if (!instance) {
        instance.emplace();
        auto image = instance->image();
        for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2",
                                   "/CORVA/RFC_GET_NAMETAB", "/CORVA/RFC_GET_TABLE_ROW_COUNT"})
            image.setModule(module, true);
        zl::platform::sapsim::generateRepository(image, {tadirRows(), 0, 1});
        readThroughModuleAlone(0);
    }
    return *instance;
}

// One logger for the run (names are unique in the registry); debug lines are skipped.
const std::shared_ptr<spdlog::logger>& quietLogger()
{
    static const auto logger = [] {
        auto made = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
        made->set_level(spdlog::level::info);
        return made;
    }();
    return logger;
}

const std::shared_ptr<zl::abap::util::ILogger>& quietILogger()
{
    static const auto logger = zl::abap::util::LoggerManager::instance().create(quietLogger());
    return logger;
}

std::unique_ptr<RfcConn> connect(const std::shared_ptr<spdlog::logger>& logger)
{
    auto conn = std::make_unique<RfcConn>(logger);
    conn->setConnectionParams(zl::abap::testing::qasParams());
    return conn;
}

// All rows of TADIR in batches of the table-data module, resumed by LAST_ROW only.
std::int64_t readThroughModuleAlone(int batchRows)
{
    const auto& logger = quietLogger();
    auto conn = connect(logger);
    R3ReadOptions options;
    options.batchRows = batchRows;
    RfcGetTableData call(conn.get(), logger, false);
    call.setTable(L"TADIR", L"F");
    call.calcRfcRowLength(&options, GetNAMETAB(conn.get(), logger).getLength(L"TADIR"), 0);
    if (options.batchRows == 0)
        options.batchRows = deriveBatchRows(options.packetSizeKiB, call.rowLengthClass());
    std::int64_t rows = 0;
    for (const wchar_t* flag = L"F";; flag = L" ") {
        call.refreshFunction();
        call.setTable(L"TADIR", flag);
        if (call.call() != 0)
            break;
        const unsigned n = call.resultTable()->getRowCount();
        rows += n;
        if (static_cast<int>(n) < call.batchSent())
            break;
    }
    return rows;
}

// Argument: rows per batch, 0 for the batch the reader derives from the row length.
void ReaderReadsTadir(benchmark::State& state)
{
    landscape();
    const auto& logger = quietLogger();
    const auto& iLogger = quietILogger();
    std::int64_t rows = 0;
    std::int64_t batches = 0;
    for (auto _ : state) {
        auto conn = connect(logger);
        R3ReadOptions options;
        options.batchRows = static_cast<int>(state.range(0));
        SelectList selects;
        std::vector<_bstr_t> columns;
        R3TableReader reader(conn.get(), iLogger);
        reader.setReadOptions(&options);
        reader.setSysId(conn->sysId());
        reader.setTableName(L"TADIR");
        reader.setSelects(&selects);
        reader.setColsToRead(&columns);
        reader.initCalls();
        reader.startRead();
        while (const unsigned char* row = reader.getNextRowFromR3()) {
            benchmark::DoNotOptimize(row);
            ++rows;
        }
        batches += reader.batchCount();
        state.counters["batch"] = options.batchRows;
    }
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
    state.counters["batches"] = static_cast<double>(batches) / static_cast<double>(state.iterations());
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The same batches asked of the module directly: no WHERE lines, the read
// continues after the LAST_ROW the module handed back.
void ModuleAloneAnswersTheBatches(benchmark::State& state)
{
    landscape();
    std::int64_t rows = 0;
    for (auto _ : state)
        rows += readThroughModuleAlone(static_cast<int>(state.range(0)));
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(ReaderReadsTadir)->Arg(0)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleAloneAnswersTheBatches)->Arg(0)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
