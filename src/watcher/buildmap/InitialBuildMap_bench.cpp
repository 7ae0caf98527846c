// watcher INIT_BUILD_MAP on generated repositories, each run in a child process
// against the backend stand-in on loopback, beside the five SAP table copies
// alone (the same tables and selections into a fresh encrypted file) in
// another child. Prints each phase's time (from the run's log lines), the wall
// times and the children's peak resident sizes.
//
//   InitialBuildMap_bench [objects ...]        (default: 1000000 3000000)
//   ZL_BENCH_USED_PACKAGES=N                   used packages at every size (default 500)
#include "BuildMapDerivation.h"
#include "build/SapTableCopies.h"
#include "build/BuildPaths.h"
#include "build/RepositoryTablesSteps.h"
#include "config/ConfigModel.h"
#include "config/ConfigReader.h"
#include "config/DecryptedRfcLookup.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"
#include "config/testing/ConfigText.h"
#include "crypto/Utils.h"
#include "crypto/testing/TestKeys.h"
#include "http/testing/BackendSimProcess.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"
#include "sapsim/Generator.h"
#include "sapsim/SystemImage.h"
#include "sapsim/TestLandscape.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "util/testing/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// Builds a QAS and a PRD system image of the asked size, writes a matching configuration into a
// temporary directory and starts two children on it, one after the other. `main` picks the role:
// with `--copies` and two paths the process only copies the tables, otherwise it runs `benchmark`
// once per size. What the parent sets up must be in place before a child starts, as the
// environment reaches the children through `environ`. The phase times come from searching the
// run's log for fixed texts, so they depend on the exact wording of those messages.
extern char** environ;

using namespace zl::abap;
namespace sim = zl::platform::sapsim;
using Clock = std::chrono::steady_clock;

namespace {

// `status` is the raw wait status, which readers must pass through WEXITSTATUS to get the exit
// code; `seconds` covers the time from just before the spawn until the child was reaped.
struct ChildRun {
    int status = -1;
    double seconds = 0;
    long peakMiB = 0;
};

// Runs `args` with standard output and error into `output`; its wall time and peak RSS.
ChildRun runChild(const std::vector<std::string>& args, const std::filesystem::path& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions take effect in the order they are added, so descriptor 1 must point at the file
    // before 2 is duplicated from it; the other way round, errors would go to the parent's output.
    // Sharing one open file also gives both streams one write position, so neither overwrites the
    // other.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The pointers borrow the text of `args`, which is neither copied nor changed; the cast is
    // there because posix_spawn wants non-const pointers.
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    // posix_spawn does no PATH search, so `args[0]` has to be a path. It returns an error number
    // instead of setting errno, hence the test against 0.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    // wait4 reports the usage of the one child it reaps. RUSAGE_CHILDREN would keep the largest
    // peak of all children so far, and a big watcher run would then hide the smaller peak of the
    // copies after it.
    rusage usage{};
    ::wait4(pid, &run.status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Linux gives ru_maxrss in KiB, so 2097152 becomes 2048 MiB; a remainder is dropped.
    run.peakMiB = usage.ru_maxrss / 1024;
    return run;
}

// The copies alone, in this (child) process: TFDIR, TDEVC, TADIR, TMDIR and the
// function-group includes of WBCROSSI into `file`, keyed like the run's files.
int copiesAlone(const std::filesystem::path& configFile, const std::filesystem::path& file)
{
    config::initG_Config(config::parseConfig(configFile));
    const auto& config = config::getG_Config();
    // The null sink drops the log messages, so they do not mix with the timing lines below, which
    // the parent prints unchanged from this child's output.
    auto spd = std::make_shared<spdlog::logger>("copies", std::make_shared<spdlog::sinks::null_sink_mt>());
    const auto logger = util::LoggerManager::instance().create(spd);
    const auto qas = rfccpp::makeRfcConnection(config::getDecryptedQasRfc(config.pipeline.at(0), config), spd);
    sqlite3xt::Db tables(file, logger, crypto::getUnprotectedBlob(config.settings.key),
                         sqlite3xt::Mode::ReadWriteCreateUri);
    auto timed = [](const char* what, auto&& step) {
        const auto start = Clock::now();
        step();
        std::printf("  copy %-9s %7.2f s\n", what, std::chrono::duration<double>(Clock::now() - start).count());
    };
    timed("4 tables", [&] { copyRepositoryTables(*qas, tables, logger); });
    timed("WBCROSSI", [&] { copyFunctionGroupIncludes(*qas, tables, logger, "WBCROSSGI"); });
    return 0;
}

// Seconds since midnight of a log line "[YYYY-MM-DD hh:mm:ss.mmm+00:00] ...".
std::optional<double> lineTime(const std::string& line)
{
    // Fixed columns are used: hours at 12, minutes at 15, seconds with milliseconds at 18. A time
    // of 05:06:07.123 gives 18000 + 360 + 7.123 = 18367.123. The date is ignored, so two results
    // can be compared only within one day.
    if (line.size() < 25 || line[0] != '[' || line[11] != ' ')
        return std::nullopt;
    return std::stoi(line.substr(12, 2)) * 3600.0 + std::stoi(line.substr(15, 2)) * 60.0 +
           std::stod(line.substr(18, 6));
}

// The time of the first line holding `text`, from `after` on.
std::optional<double> timeOf(const std::vector<std::string>& lines, const std::string& text, double after = 0)
{
    // A matching line without a readable time, or with one before `after`, is passed over and the
    // search goes on in file order.
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            if (const auto t = lineTime(line); t && *t >= after)
                return t;
    return std::nullopt;
}

// The time of the last line holding `text`. The last match decides alone: if it has no readable
// time the result is empty, whatever earlier matches held.
std::optional<double> lastTimeOf(const std::vector<std::string>& lines, const std::string& text)
{
    std::optional<double> last;
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            last = lineTime(line);
    return last;
}

// Reads the whole log first, since each phase searches it from the start for its own two markers.
// Neighbouring phases share a marker, the end of one being the start of the next.
void printPhases(const std::filesystem::path& output)
{
    std::vector<std::string> lines;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const auto span = [&](const char* what, std::optional<double> from, std::optional<double> to) {
        if (from && to)
            std::printf("  %-26s %7.2f s\n", what, *to - *from);
        else
            std::printf("  %-26s (not in the log)\n", what);
    };
    span("refresh (PHD)", timeOf(lines, "Creating RFC connection: PRD_100"), timeOf(lines, "Reading TFDIR table"));
    // The formatted label is a temporary, but it lives until the full `span` call ends, so the
    // pointer from c_str() stays valid while it is printed.
    for (const char* table : {"TFDIR", "TDEVC", "TADIR", "TMDIR"})
        span(fmt::format("copy {}", table).c_str(), timeOf(lines, fmt::format("Reading {} table", table)),
             timeOf(lines, fmt::format("{} table read successfully.", table)));
    // This phase is measured as the gap between the end of the TMDIR copy and the start of the
    // next copy, not by messages of its own.
    span("usage and common tables", timeOf(lines, "TMDIR table read successfully."),
         timeOf(lines, "Reading WBCROSSGI table"));
    span("copy WBCROSSI", timeOf(lines, "Reading WBCROSSGI table"), timeOf(lines, "WBCROSSGI table read successfully."));
    // The record count of the union table ends the derivation phase and starts the saving phase,
    // which in turn ends at the first upload.
    const auto counted = timeOf(lines, "UNION_ALL_OBJS_WITH_DEVCLASS created successfully, number of records");
    const auto uploading = timeOf(lines, "Uploading ");
    span("derived tables after copy", timeOf(lines, "WBCROSSGI table read successfully."), counted);
    span("save data.db + build maps", counted, uploading);
    // The closing full stop in the search text matters: it keeps out the union table's message,
    // where a comma follows "successfully". The last match is taken so that the span covers all
    // uploads.
    span("uploads", uploading, lastTimeOf(lines, "created successfully."));
    for (const auto& line : lines)
        if (line.find("number of records") != std::string::npos || line.find("Uploading ") != std::string::npos)
            std::printf("  %s\n", line.c_str());
}

// One `[[rfc]]` block. The values stand in TOML literal strings, which know no escapes, so none
// may contain a single quote. User and password are encrypted with `keys`, which must be the key
// and iv written to `[settings]`, or the children could not decrypt them.
std::string destination(const std::string& name, const std::string& host, const config::settings& keys)
{
    return fmt::format("[[rfc]]\nname = '{}'\nhostname = '{}'\nsysnr = '00'\nclient = '100'\nlanguage = 'EN'\n"
                       "username = '{}'\npassword = '{}'\ncachedusage = false\nmaxretries = 0\nretrieswait = 0\n",
                       name, host, config::encryptSecret(sim::TestLandscape::kUser, keys),
                       config::encryptSecret(sim::TestLandscape::kPassword, keys));
}

// Runs one size from generation to the final ratio. The directory, landscape and backend are
// locals of this function, so they outlast both children, which are waited for before it returns.
void benchmark(std::int64_t objects, int usedPackages, const std::string& self)
{
    std::printf("== %lld objects, %d used packages\n", static_cast<long long>(objects), usedPackages);
    std::fflush(stdout);
    const zl::abap::testing::TempDir dir;
    const sim::TestLandscape landscape;
    const auto generateStart = Clock::now();
    {
        auto qas = landscape.image();
        for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2",
                                   "/CORVA/RFC_GET_TABLE_ROW_COUNT", "/CORVA/RFC_GET_NAMETAB"})
            qas.setModule(module, true);
        // The leading values equal those of the PRD call below, which is what gives both systems
        // the same objects.
        sim::generateRepository(qas, {objects, 0, 11, 0});
        auto prd = landscape.addSystem("PRD", "sapprd");
        prd.setModule("/CORVA/RFC_GET_ST03_DATA", true);
        for (const auto* table : {L"O2APPL", L"WDY_COMPONENT", L"SPROXREG"})
            prd.defineTable(*sim::standardTable(table));
        // The same objects; production's statistics need no more of its repository.
        const auto used = sim::generateRepository(prd, {objects, 0, 11, 0, true, usedPackages});
        std::printf("  generated (not agent)   %7.2f s, %zu used packages\n",
                    std::chrono::duration<double>(Clock::now() - generateStart).count(), used.usedPackages.size());
    }
    testing::BackendSimProcess backend;
    ::setenv("SSL_CERT_FILE", backend.certFile().c_str(), 1);
    // The same key is held in two forms: as text for the configuration file and protected for
    // encrypting the secrets that go into that file.
    const auto keyText = crypto::testing::newKeySettings();
    config::settings keys;
    keys.key = crypto::ProtectedHexStr{keyText.key};
    keys.iv = keyText.iv;
    const auto programData = dir.path() / "ProgramData";
    const auto configFile = programData / "Corvanta" / "Zephlane" / "ABAP Agent" / "config" / "config.toml";
    std::filesystem::create_directories(configFile.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before a child reads it.
    std::ofstream(configFile) << testing::configText(
        {{"settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '{}'\nkey = '{}'\niv = '{}'\n",
                                  (dir.path() / "userdata").string(), keyText.key, keyText.iv)},
         {"rfc", destination("QAS_100", "sapqas", keys) + destination("PRD_100", "sapprd", keys)},
         {"pipeline", "[[pipeline]]\nappname = 'Bench'\nqas = 'QAS_100'\nprd = 'PRD_100'\nlabid = 'lab'\nname = 'P1'\n"},
         {"zephlane", "[zephlane]\ntoken = '" + config::encryptSecret(backend.token(), keys) + "'\n"},
         {"componentstoignore", "[componentstoignore]\ncomponents = ['SAP_BASIS', 'SAP_UI', 'SAP_GWFND', 'PERSONAS']\n"},
         {"logging", "[logging]\nlevel = 'info'\nconsolelevel = 'info'\n"}});
    ::setenv("PROGRAMDATA", programData.c_str(), 1);

    const auto runLog = dir.path() / "run.log";
    // The watcher gets only the pipeline name, which must match the `name` in the `[[pipeline]]`
    // block; its configuration is placed under the directory that PROGRAMDATA names.
    const ChildRun run = runChild({ZL_BINARY_DIR "/src/watcher/watcher", "INIT_BUILD_MAP", "P1"}, runLog);
    std::printf("  INIT_BUILD_MAP           %7.2f s  exit %d  peak %ld MiB\n", run.seconds, WEXITSTATUS(run.status),
                run.peakMiB);
    printPhases(runLog);
    std::fflush(stdout);

    const auto copyLog = dir.path() / "copies.log";
    const ChildRun copies = runChild({self, "--copies", configFile.string(), (dir.path() / "copies.db").string()},
                                     copyLog);
    std::ifstream copyOut(copyLog);
    std::printf("%s", std::string(std::istreambuf_iterator<char>(copyOut), {}).c_str());
    std::printf("  copies alone             %7.2f s  exit %d  peak %ld MiB\n", copies.seconds,
                WEXITSTATUS(copies.status), copies.peakMiB);
    // A run of 120 s against copies of 40 s prints 3.00.
    std::printf("  run / copies alone       %7.2f\n", run.seconds / copies.seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    // The child of the copies uses the parent's master key.
    if (argc == 4 && std::string_view(argv[1]) == "--copies")
        return copiesAlone(argv[2], argv[3]);
    // Made before any secret is encrypted and kept until `main` returns, so it covers all children
    // of all sizes.
    const crypto::testing::TempMachineKey machineKey;
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::stoll(argv[i]));
    if (sizes.empty())
        sizes = {1'000'000, 3'000'000};
    const char* used = std::getenv("ZL_BENCH_USED_PACKAGES");
    // `/proc/self/exe` names the running binary whatever the working directory or argv[0]. An
    // unset variable gives 500 used packages; text that does not start with a number becomes 0
    // through atoi.
    for (const auto size : sizes)
        benchmark(size, used ? std::atoi(used) : 500, "/proc/self/exe");
    return 0;
}
