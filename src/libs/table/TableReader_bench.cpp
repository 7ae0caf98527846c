// Copying a generated TADIR from the simulated system into an encrypted local
// database in one transaction, against its two halves: (a) the same rows
// inserted straight into SQLite with a prepared statement, (b) the simulated
// table-data module alone serving the same batches. Each measurement runs in
// a child process of its own, so its peak resident size is its own.
//
//   TableReader_bench [rows...]      (default: 1000000 3000000)
#include "DSR3Table.h"
#include "TableReader_TADIR.h"
#include "config/ConfigReader.h"
#include "config/testing/ConfigText.h"
#include "crypto/testing/TestKeys.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/Select.h"
#include "rfccpp/testing/QasParams.h"
#include "sapsim/Generator.h"
#include "sapsim/ResumingTableRead.h"
#include "sapsim/Session.h"
#include "sapsim/TestLandscape.h"
#include "sqlite3xt/DatabaseKey.h"
#include "sqlite3xt/StatementBuilders.h"
#include "util/testing/TempDir.h"
#include "win/Unicode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zl::abap;
namespace fs = std::filesystem;
namespace sim = zl::platform::sapsim;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kKeyEnv = "ZL_BENCH_KEY_HEX";
constexpr const char* kDirEnv = "ZL_BENCH_DIR";
constexpr const char* kTableData = "/CORVA/RFC_GET_TABLE_DATA";

std::shared_ptr<spdlog::logger> nullSpdLogger(const std::string& name)
{
    return std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::null_sink_mt>());
}

std::shared_ptr<util::ILogger> silentLogger()
{
    return util::LoggerManager::instance().create(nullSpdLogger("bench"));
}

long peakRssKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

fs::path workDir()
{
    return std::getenv(kDirEnv);
}

void publishConfiguration()
{
    config::initG_Config(testing::parseConfigText(testing::configText(
        {{"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + (workDir() / "userdata").string() +
                          "'\nkey = '" + std::getenv(kKeyEnv) + "'\niv = ''\n"}})));
}

std::unique_ptr<sqlite3xt::Db> openTarget(const std::string& name, const std::shared_ptr<util::ILogger>& logger)
{
    const fs::path path = workDir() / name;
    fs::remove(path);
    return std::make_unique<sqlite3xt::Db>(path, logger, crypto::UnprotectedBlob(table::configuredDatabaseKey()),
                                           sqlite3xt::Mode::ReadWriteCreate);
}

std::int64_t countRows(sqlite3xt::Db& db)
{
    return std::stoll(db.exec("SELECT count(*) FROM TADIR;").value().rows.at(0).at(0));
}

// The copy as the build actions make it.
std::int64_t measureCopy(const std::shared_ptr<util::ILogger>& logger)
{
    auto target = openTarget("copy.db", logger);
    rfccpp::RfcConn connection(nullSpdLogger("bench-rfc"));
    connection.setConnectionParams(testing::qasParams());
    const auto sapTable = table::makeUniqueDSR3Table(L"TADIR", &connection, logger);
    table::TableReaderWithFilter_TADIR reader(sapTable.get(), logger);
    sqlite3xt::Transaction transaction(*target, logger, "bench copy");
    reader.readTable(*target, "", {}, rfccpp::SelectList{});
    transaction.commit().value();
    return countRows(*target);
}

// (a): the same three columns, read from the image first, then inserted.
std::int64_t measureInsert(const std::shared_ptr<util::ILogger>& logger, Clock::time_point& start)
{
    sim::SystemImage image = sim::SystemImage::open(std::getenv("ZL_BENCH_IMAGE"));
    const auto definition = *image.tableDefinition(L"TADIR");
    const std::size_t object = *definition.fieldIndex(L"OBJECT");
    const std::size_t name = *definition.fieldIndex(L"OBJ_NAME");
    const std::size_t devclass = *definition.fieldIndex(L"DEVCLASS");
    std::vector<std::string> rows;
    image.forEachRow(L"TADIR", [&](const std::vector<std::string>& row) {
        rows.push_back(row[object]);
        rows.push_back(row[name]);
        rows.push_back(row[devclass]);
        return true;
    });

    auto target = openTarget("insert.db", logger);
    start = Clock::now();
    target->exec(table::TadirRowProcReader::recreateScript()).value();
    constexpr std::string_view columns[] = {"OBJECT", "OBJ_NAME", "DEVCLASS"};
    sqlite3xt::Statement insert(*target, sqlite3xt::insertStatement("TADIR", columns), logger);
    sqlite3xt::Transaction transaction(*target, logger, "bench insert");
    for (std::size_t i = 0; i < rows.size(); i += 3) {
        insert.bind(1, std::string_view(rows[i])).value();
        insert.bind(2, std::string_view(rows[i + 1])).value();
        insert.bind(3, std::string_view(rows[i + 2])).value();
        insert.execute().value();
    }
    transaction.commit().value();
    return countRows(*target);
}

// The batch size the copy asked for (every batch of one read asks for the same).
std::int64_t copyBatchRows()
{
    const std::int64_t firstSeq = std::stoll(std::getenv("ZL_BENCH_LOG_SEQ"));
    for (const auto& entry : sim::SystemImage::open(std::getenv("ZL_BENCH_IMAGE")).callLog())
        if (entry.seq > firstSeq && entry.module == kTableData)
            if (const auto at = entry.params.find("BATCH_SIZE="); at != std::string::npos)
                return std::stoll(entry.params.substr(at + 11));
    throw std::runtime_error("the copy made no table-data call");
}

// (b): the simulated module alone, asked for the same batches as the reader asks.
std::int64_t measureModule(Clock::time_point& start)
{
    const std::int64_t batchRows = copyBatchRows();
    auto session = sim::Session::logon({"sapqas", "00", sim::TestLandscape::kClient, sim::TestLandscape::kUser,
                                        sim::TestLandscape::kPassword, ""});
    start = Clock::now();
    sim::ResumingTableRead read(*session, L"TADIR", batchRows, {}, zl::platform::utf8ToWide(kTableData));
    std::int64_t rows = 0;
    while (read.next())
        rows += static_cast<std::int64_t>(read.rows().size());
    return rows;
}

int runChild(const std::string& mode)
{
    const auto logger = silentLogger();
    publishConfiguration();
    Clock::time_point start = Clock::now();
    std::int64_t rows = 0;
    if (mode == "copy")
        rows = measureCopy(logger);
    else if (mode == "insert")
        rows = measureInsert(logger, start);
    else
        rows = measureModule(start);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s %lld %.3f %ld\n", mode.c_str(), static_cast<long long>(rows), seconds, peakRssKiB());
    return 0;
}

struct Measurement {
    std::int64_t rows = 0;
    double seconds = 0;
    long peakKiB = 0;
};

Measurement runInChild(const char* self, const std::string& mode)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::execl(self, self, "--child", mode.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(fmt::format("{} child failed: {}", mode, output));
    Measurement m;
    char name[32];
    long long rows = 0;
    if (std::sscanf(output.c_str(), "%31s %lld %lf %ld", name, &rows, &m.seconds, &m.peakKiB) != 4)
        throw std::runtime_error("unreadable child output: " + output);
    m.rows = rows;
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--child") {
        try {
            return runChild(argv[2]);
        } catch (const std::bad_expected_access<sqlite3xt::SqliteExecError>& e) {
            std::fprintf(stderr, "%s: SQLite error %d: %s\n", argv[2], e.error().code, e.error().message.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[2], e.what());
        }
        return 1;
    }

    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::stoll(argv[i]));
    if (sizes.empty())
        sizes = {1'000'000, 3'000'000};

    crypto::testing::TempMachineKey machineKey;
    ::setenv(kKeyEnv, crypto::testing::protectToHex(crypto::testing::newOpaqueKeyBlob()).c_str(), 1);
    zl::abap::testing::TempDir dir;
    ::setenv(kDirEnv, dir.path().c_str(), 1);
    sim::TestLandscape landscape;
    ::setenv("ZL_BENCH_IMAGE", landscape.imagePath().c_str(), 1);
    for (const char* module : {kTableData, "/CORVA/RFC_GET_TABLE_DATA2", "/CORVA/RFC_GET_TABLE_ROW_COUNT",
                               "/CORVA/RFC_GET_NAMETAB"})
        landscape.image().setModule(module, true);

    std::printf("%10s %12s %12s %12s %14s %8s %14s\n", "rows", "copy rows/s", "(a) rows/s", "(b) rows/s",
                "copy/(a+b)", "", "copy peak MiB");
    for (const std::int64_t size : sizes) {
        {
            auto image = landscape.image();
            sim::generateRepository(image, {size, 0, 1, 0}); // no type uses: only TADIR is read
        }
        std::int64_t lastSeq = 0;
        for (const auto& entry : landscape.image().callLog())
            lastSeq = std::max(lastSeq, entry.seq);
        ::setenv("ZL_BENCH_LOG_SEQ", std::to_string(lastSeq).c_str(), 1);
        const Measurement copy = runInChild(argv[0], "copy");
        const Measurement insert = runInChild(argv[0], "insert");
        const Measurement module = runInChild(argv[0], "module");
        if (copy.rows != size || insert.rows != size || module.rows != size)
            std::printf("row counts differ: copy %lld, insert %lld, module %lld\n",
                        static_cast<long long>(copy.rows), static_cast<long long>(insert.rows),
                        static_cast<long long>(module.rows));
        const double ratio = copy.seconds / (insert.seconds + module.seconds);
        std::printf("%10lld %12.0f %12.0f %12.0f %14.2f %8s %14.1f\n", static_cast<long long>(size),
                    size / copy.seconds, size / insert.seconds, size / module.seconds, ratio,
                    ratio <= 2.0 ? "ok" : "SLOW", copy.peakKiB / 1024.0);
        std::printf("           times: copy %.2f s, (a) %.2f s, (b) %.2f s; peak MiB (a) %.1f, (b) %.1f\n",
                    copy.seconds, insert.seconds, module.seconds, insert.peakKiB / 1024.0, module.peakKiB / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}
