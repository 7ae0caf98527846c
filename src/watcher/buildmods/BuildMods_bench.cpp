// The derivation of a build modifications run on a generated repository: a
// dozen transports of customer objects against a common database that lists a
// few thousand used packages. Every info line of the run is printed with the
// time since the previous one (so each copy and each derived table shows its
// time), then the total and the peak resident size.
//
//   BuildMods_bench [TADIR rows] [used packages] [transports]   (1000000 3000 12)
#include "build/BuildPaths.h"
#include "BuildModsDerivation.h"
#include "config/ConfigModel.h"
#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "config/testing/ConfigText.h"
#include "crypto/testing/TestKeys.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/testing/QasParams.h"
#include "sapsim/Generator.h"
#include "sapsim/TestLandscape.h"
#include "sapsim/TransportImport.h"
#include "sqlite3xt/DatabaseKey.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "util/testing/TempDir.h"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace zl::abap;
namespace sim = zl::platform::sapsim;

namespace {

using Clock = std::chrono::steady_clock;

// The high-water mark of the whole process: it never falls, so the figure on a line may stem from
// an earlier step, generating the repository included.
long peakRssMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, hence the division to get MiB.
    return usage.ru_maxrss / 1024;
}

// Prints every info line with the seconds since the line before it.
class TimedLines : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // base_sink calls this with its mutex held, so last_ and detected_ need no lock of their own
    // here.
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        // Lines of other levels leave last_ alone, so the time around them counts towards the next
        // printed info line.
        if (message.level != spdlog::level::info)
            return;
        // One line per function module of a carried group: counted, not printed.
        if (std::string_view(message.payload.data(), message.payload.size()).starts_with("Detected ")) {
            ++detected_;
            return;
        }
        const auto now = Clock::now();
        // The payload is a view without a terminating zero, so its length has to go along as the
        // precision of %.*s.
        std::printf("%8.2f s  %5ld MiB  %.*s\n", std::chrono::duration<double>(now - last_).count(), peakRssMiB(),
                    static_cast<int>(message.payload.size()), message.payload.data());
        std::fflush(stdout);
        last_ = now;
    }
    // Nothing is left to flush, as sink_it_ flushes stdout after each line it prints.
    void flush_() override {}

public:
    std::size_t detected() const { return detected_; }

private:
    // The first printed line is timed from the construction of the sink, which main does before it
    // generates the repository.
    Clock::time_point last_ = Clock::now();
    std::size_t detected_ = 0;
};

// Customer objects of the generated repository by type (as many as `perType`),
// and every package of SAP's software components.
struct Picked {
    std::map<std::string, std::vector<std::string>> objects;
    std::vector<std::string> sapPackages;
};

// Columns are read by position: in TADIR 1 is the object type, 2 the name and 7 the package, in
// TDEVC 0 is the package. A package counts as a customer's if it starts with Z or Y, otherwise as
// SAP's.
Picked pick(const sim::SystemImage& image, std::size_t perType)
{
    Picked picked;
    image.forEachRow(L"TADIR", [&](const std::vector<std::string>& row) {
        const std::string& type = row.at(1);
        const std::string& package = row.at(7);
        // The package test comes first, so a type gets a list only once a customer object of it
        // turns up; the size test then caps that list at perType.
        if ((package.starts_with('Z') || package.starts_with('Y')) && picked.objects[type].size() < perType)
            picked.objects[type].push_back(row.at(2));
        return true;
    });
    image.forEachRow(L"TDEVC", [&](const std::vector<std::string>& row) {
        if (!row.at(0).starts_with('Z') && !row.at(0).starts_with('Y'))
            picked.sapPackages.push_back(row.at(0));
        return true;
    });
    return picked;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::int64_t objects = argc > 1 ? std::stoll(argv[1]) : 1000000;
    const std::size_t usedPackages = argc > 2 ? std::stoul(argv[2]) : 3000;
    const std::size_t transports = argc > 3 ? std::stoul(argv[3]) : 12;
    const zl::abap::testing::TempDir dir;
    const crypto::testing::TempMachineKey machineKey;
    const auto keys = crypto::testing::newKeySettings();
    config::initG_Config(testing::parseConfigText(testing::configText(
        {{"settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '{}'\nkey = '{}'\niv = '{}'\n",
                                  (dir.path() / "userdata").string(), keys.key, keys.iv)}})));
    // The path of the common database and the run both derive from this one pipeline, so the
    // packages written below have to go in under the same object.
    const config::pipeline pipeline("App", "QAS_100", "PRD_100", "lab", std::nullopt, "P1", false);
    // Called once per database, so each gets a key blob of its own, and only after initG_Config
    // has run.
    const auto key = [] { return crypto::UnprotectedBlob(table::configuredDatabaseKey()); };
    const auto lines = std::make_shared<TimedLines>();
    auto spd = std::make_shared<spdlog::logger>("bench", lines);
    spd->set_level(spdlog::level::info);
    const auto logger = util::LoggerManager::instance().create(spd);

    const sim::TestLandscape landscape;
    Picked picked;
    {
        auto image = landscape.image();
        for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2",
                                   "/CORVA/RFC_GET_TABLE_ROW_COUNT", "/CORVA/RFC_GET_NAMETAB",
                                   "/CORVA/RFC_GET_IMPORTED_TRS"})
            image.setModule(module, true);
        const auto start = Clock::now();
        sim::generateRepository(image, {objects, 0, 1, 25, false});
        // Four names per type and transport: 12 transports ask for up to 48 of each type, so no
        // two transports have to share an object.
        picked = pick(image, transports * 4);
        // Each transport: four objects of each code type, a table's contents and an enhancement.
        for (std::size_t t = 0; t < transports; ++t) {
            // Transport 0 is QASK900000, imported on 1 May 2024 at noon, and transport 28 wraps
            // round to that day again. No import is thus earlier than the start time of 1 May
            // handed to createBuildMods.
            sim::TransportImport import{fmt::format("QASK9{:05}", t), fmt::format("202405{:02}120000", 1 + t % 28),
                                        "BENCH", "ZPKG", {}, {}};
            for (const char* type : {"PROG", "CLAS", "FUGR", "ENHO", "TABL"}) {
                // A type without customer objects gets an empty list here, and the loop below adds
                // nothing for it.
                const auto& names = picked.objects[type];
                // Transport 2 takes names 8 to 11 of a type, but only name 8 of TABL, the one type
                // here that starts with T. The min ends the loop early when the repository had
                // fewer names. Another type starting with T would also be entered as TABU
                // contents.
                for (std::size_t i = t * 4; i < std::min(names.size(), t * 4 + (type[0] == 'T' ? 1 : 4)); ++i)
                    import.entries.push_back(type[0] == 'T' ? sim::TransportEntry{"TABU", names[i], "TABL", names[i], ""}
                                                            : sim::TransportEntry{type, names[i], "", "", ""});
            }
            sim::importTransport(image, import);
        }
        std::printf("generate and import (not agent): %.2f s\n",
                    std::chrono::duration<double>(Clock::now() - start).count());
    }
    {
        sqlite3xt::Db common(commonTablesDbPath(pipeline), logger, key(), sqlite3xt::Mode::ReadWriteCreate);
        std::string script = "CREATE TABLE DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS (DEVCLASS TEXT);";
        // Spreads the picks evenly over the list instead of taking its head: with 12000 packages
        // and 3000 wanted, i = 1 takes index 4 and i = 2999 index 11996. With 0 wanted the
        // condition fails before the division is reached.
        for (std::size_t i = 0; i < picked.sapPackages.size() && i < usedPackages; ++i)
            script += fmt::format("INSERT INTO DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS VALUES ('{}');",
                                  picked.sapPackages[i * picked.sapPackages.size() / usedPackages]);
        common.exec(script).value();
    }

    rfccpp::RfcConn qas(spd);
    qas.setConnectionParams(testing::qasParams());
    sqlite3xt::Db work(":memory:", logger, key(), sqlite3xt::Mode::ReadWriteCreateUri);
    // Taken after the connection and the work database are set up, so the total covers
    // createBuildMods alone.
    const auto start = Clock::now();
    const auto found = createBuildMods(qas, work, pipeline,
                                       ImportStartTime{std::chrono::sys_days{std::chrono::May / 1 / 2024}},
                                       config::getG_Config(), logger);
    std::printf("createBuildMods: %llu transports, %.2f s, peak %ld MiB (%zu added or deleted function modules "
                "logged)\n",
                static_cast<unsigned long long>(found), std::chrono::duration<double>(Clock::now() - start).count(),
                peakRssMiB(), lines->detected());
    // main attaches no sapTables schema itself, so these counts rest on what is there on the
    // connection of `work` after the run, and `work` must still be open.
    std::printf("rows: TADIR %s, TMDIR %s, TFDIR %s, WBCROSSI %s, WBCROSSGT %s, ENHINCINX %s\n",
                work.exec("SELECT count(*) FROM sapTables.TADIR;").value().rows.at(0).at(0).c_str(),
                work.exec("SELECT count(*) FROM sapTables.TMDIR;").value().rows.at(0).at(0).c_str(),
                work.exec("SELECT count(*) FROM sapTables.TFDIR;").value().rows.at(0).at(0).c_str(),
                work.exec("SELECT count(*) FROM sapTables.WBCROSSI;").value().rows.at(0).at(0).c_str(),
                work.exec("SELECT count(*) FROM sapTables.WBCROSSGT;").value().rows.at(0).at(0).c_str(),
                work.exec("SELECT count(*) FROM sapTables.ENHINCINX;").value().rows.at(0).at(0).c_str());
    return 0;
}
