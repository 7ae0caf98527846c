// One footprints batch at the size of a busy test run: a generated QAS
// repository, activity whose SCMON difference holds about 100,000 rows over
// some 20,000 programs with their STAD records (the defaults), and the backend
// stand-in in this process. Times the batch from the window's end to the
// footprints POST (collectors, clock requests, difference, the fixed
// one-second wait, collector, processor, upload) and reports the size of the
// difference and the peak resident size, the simulated system's included. The
// token stays in clear, so the databases are not encrypted here.
//
//   FootprintsEventActions_bench [tadir-rows] [steps]
//   ZL_BENCH_LOG=1 ...          the batch's debug lines with their times, on stderr
#include "backendsim/BackendServer.h"
#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "config/testing/ConfigText.h"
#include "http/Client.h"
#include "http/PingSender.h"
#include "sapsim/Activity.h"
#include "sapsim/Generator.h"
#include "sapsim/TestLandscape.h"
#include "util/ILogger.h"
#include "util/testing/TempDir.h"
#include "footprints/FootprintsEventActions.h"

#include <boost/asio/io_context.hpp>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <unordered_set>

using namespace zl::abap;
using namespace std::chrono;
namespace sim = zl::platform::sapsim;

namespace {

long peakMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

double secondsSince(steady_clock::time_point start)
{
    return duration<double>(steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const long tadirRows = argc > 1 ? std::atol(argv[1]) : 40'000;
    const long steps = argc > 2 ? std::atol(argv[2]) : 80'000;
    const bool logged = std::getenv("ZL_BENCH_LOG") != nullptr;
    spdlog::sink_ptr sink = logged ? spdlog::sink_ptr(std::make_shared<spdlog::sinks::stderr_sink_mt>())
                                   : spdlog::sink_ptr(std::make_shared<spdlog::sinks::null_sink_mt>());
    sink->set_pattern("%H:%M:%S.%e %l %v");
    auto spdLogger = std::make_shared<spdlog::logger>("bench", sink);
    if (logged)
        spdLogger->set_level(spdlog::level::debug);
    auto logger = util::LoggerManager::instance().create(spdLogger);

    zl::platform::backendsim::BackendServer backend;
    backend.start();
    zl::abap::testing::TempDir temp;
    {
        std::ofstream(temp.path() / "backend.pem") << backend.certificate().pem();
    }
    ::setenv("SSL_CERT_FILE", (temp.path() / "backend.pem").c_str(), 1);

    config::initG_Config(zl::abap::testing::parseConfigText(zl::abap::testing::configText({
        {"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + temp.path().string() +
                         "'\nkey = ''\niv = ''\n"},
        {"rfc", "[[rfc]]\nname = 'QAS_100'\nhostname = 'sapqas'\nsysnr = '00'\nclient = '100'\nlanguage = 'EN'\n"
                "username = 'TESTER'\npassword = 'secret'\ncachedusage = false\n"},
        {"pipeline", "[[pipeline]]\nappname = 'App'\nqas = 'QAS_100'\nprd = 'QAS_100'\nlabid = 'lab'\nname = 'P1'\n"},
        {"zephlane", "[zephlane]\ntoken = '" + backend.token() + "'\nclientattempts = 1\n"},
        {"footprints", "[footprints]\ntestexecutionqueryingfreq = 60\ntypequeries = []\n"},
    })));
    const auto& configuration = config::getG_Config();

    sim::TestLandscape landscape;
    auto start = steady_clock::now();
    {
        auto image = landscape.image();
        for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2",
                                   "/CORVA/RFC_GET_STAD_DATA", "/CORVA/RFC_SCAN_SOURCE"})
            image.setModule(module, true);
        sim::generateRepository(image, {.tadirRows = tadirRows, .seed = 11});
    }
    landscape.setTimeZone("UTC", "UTC");
    std::printf("repository of %ld objects          %8.2f s\n", tadirRows, secondsSince(start));

    http::Client client(backend.hostPort(), backend.token(), configuration, logger->getLogger());
    const std::string bsid =
        client.openBuildSession({.checksum = "c", .appName = "App", .buildName = "b1", .branchName = "QAS sapqas"})
            .value();
    client.openTestExecution({.labId = "lab", .testStage = "stage", .appName = "App", .agentId = "",
                              .branchName = "QAS sapqas", .buildName = "b1"})
        .value();
    const auto execution = client.getTestExecutions("lab").value().execution.value();

    boost::asio::io_context ioContext;
    auto pingSender = std::make_shared<http::PingSender>(ioContext, "", "", "", std::nullopt, &configuration, logger);
    auto actions =
        createFootprintsEventProcessorActions(&configuration, configuration.pipeline.front(), pingSender, logger);
    actions->onScmonMaintenance({.kind = ScmonMaintenanceKind::Baseline});

    start = steady_clock::now();
    {
        auto image = landscape.image();
        sim::generateActivity(image, {.steps = steps, .seed = 5, .maxAgeSeconds = 50, .minAgeSeconds = 5});
    }
    std::printf("%ld steps of activity queued       %8.2f s\n", steps, secondsSince(start));

    // Window end now, on the backend's clock; the steps started 5-50 s before.
    const auto end = time_point_cast<milliseconds>(system_clock::now());
    const NewTestExecTimeInterval interval("lab", execution, end - 60s, end);
    http::AgentEventParams params{.agentId = "bench", .appName = "App", .buildSessionId = bsid, .labId = "lab"};
    std::string reference = bsid;
    start = steady_clock::now();
    actions->onNewTestExecTimeIntervals(std::span(&interval, 1), reference, params, 60s);
    std::printf("batch, window end to POST          %8.2f s\n", secondsSince(start));

    {
        // The batch started from an empty baseline, so today's SCMON rows are its difference.
        auto image = landscape.image();
        const auto definition = *image.tableDefinition(L"SCMON_VDATA");
        const auto program = *definition.fieldIndex(L"PROGNAME");
        std::size_t rows = 0;
        std::unordered_set<std::string> programs;
        image.forEachRow(L"SCMON_VDATA", [&](const std::vector<std::string>& row) {
            ++rows;
            programs.insert(row.at(program));
            return true;
        });
        std::printf("SCMON rows in the difference       %8zu\n", rows);
        std::printf("programs in the difference         %8zu\n", programs.size());
    }

    std::size_t posts = 0;
    for (const auto& request : backend.requests())
        posts += request.endpoint == "createFootprints" ? 1 : 0;
    std::printf("footprints posts                   %8zu\n", posts);
    std::printf("peak resident size                 %8ld MB\n", peakMegabytes());
    return 0;
}
