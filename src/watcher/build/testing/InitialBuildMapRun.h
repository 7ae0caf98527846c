/*
 * Prepares two simulated SAP systems and a configuration file, runs the watcher as a separate
 * process and reads back what it sent. SetUp defines the tables and writes a working configuration
 * but adds no rows; a test fills the systems with addRepository and addUsage, may call writeConfig
 * again with its own sections, and then calls runWatcher. Afterwards requestSequence and bodiesOf
 * show the traffic at the backend, and dataDb names the database the run works on. The same key
 * pair encrypts the secrets and is written to the settings, so the two have to stay in step.
 */
#pragma once
// Test support: runs of `watcher INIT_BUILD_MAP` against the suite's backend
// stand-in and a small hand-made landscape: QAS (the test landscape's system,
// host sapqas) holding a few packages of code, PRD (host sapprd) with workload
// statistics naming some of it. Every database is encrypted with an
// installation key; secrets are stored encrypted.
#include "config/ConfigModel.h"
#include "config/StoredSecrets.h"
#include "crypto/testing/TestKeys.h"
#include "http/testing/BackendClientFixture.h"
#include "sapsim/Dictionary.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/SystemImage.h"
#include "sapsim/TestLandscape.h"
#include "util/testing/RunProgram.h"
#include "watcher/testing/WatcherSetup.h"

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zl::abap::testing {

namespace sapsim = platform::sapsim;
using Rows = std::vector<std::vector<std::string>>;

class InitialBuildMapRunTest : public BackendClientTest {
protected:
    static constexpr const char* kBranch = "QAS sapqas";

    // The order matters: writeConfig comes last because it needs the backend's token, the app name
    // and the keys set before it.
    void SetUp() override
    {
        BackendClientTest::SetUp();
        static std::atomic<int> counter{0};
        appName = "app-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        // Holds the same key and iv that writeConfig puts in the settings section as text; with
        // any other pair the watcher could not decrypt the user, password and token encrypted
        // here.
        keys.key = crypto::ProtectedHexStr{keyText.key};
        keys.iv = keyText.iv;
        // UTC matches addUsage, which takes its months from system_clock, so both sides agree on
        // the current month even close to its end.
        landscape.setTimeZone("UTC", "UTC");
        auto qas = landscape.image();
        for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2",
                                   "/CORVA/RFC_GET_TABLE_ROW_COUNT", "/CORVA/RFC_GET_NAMETAB"})
            qas.setModule(module, true);
        for (const wchar_t* table : {L"TADIR", L"TDEVC", L"TFDIR", L"TMDIR", L"WBCROSSI"})
            qas.defineTable(*sapsim::standardTable(table));
        auto prd = landscape.addSystem("PRD", "sapprd");
        prd.setModule("/CORVA/RFC_GET_ST03_DATA", true);
        for (const auto& table : sapsim::st03ResultTables())
            prd.defineTable(sapsim::st03StoreTable(table));
        // These tables exist in PRD but get no rows from this class, whose own PRD rows go to the
        // two statistics tables in addUsage.
        for (const auto* table : {L"O2APPL", L"WDY_COMPONENT", L"SPROXREG", L"TADIR"})
            prd.defineTable(*sapsim::standardTable(table));
        writeConfig();
    }

    // QAS: packages ZPKG_A (report ZPROG_A), /NS/PKG_B (class /NS/CL_B with two
    // methods), ZPKG_C (function group ZFG_C with Z_FM_C and its includes),
    // ZPKG_D (report ZUNUSED) and SAP_BC (SAP_BASIS, report RSBASIS).
    void addRepository()
    {
        addRows(L"TDEVC", {{"ZPKG_A", "", "", "HOME"},
                           {"/NS/PKG_B", "", "", "HOME"},
                           {"ZPKG_C", "", "", "HOME"},
                           {"ZPKG_D", "", "", "HOME"},
                           {"SAP_BC", "", "", "SAP_BASIS"}});
        Rows objects;
        // The five entries cover different outcomes: addUsage names the first two and RSBASIS
        // directly, ZFG_C through its module Z_FM_C, and ZUNUSED not at all. RSBASIS sits in a
        // package of SAP_BASIS, which the default configuration ignores.
        for (const auto& [object, name, package] : std::vector<std::array<std::string, 3>>{
                 {"PROG", "ZPROG_A", "ZPKG_A"},
                 {"CLAS", "/NS/CL_B", "/NS/PKG_B"},
                 {"FUGR", "ZFG_C", "ZPKG_C"},
                 {"PROG", "ZUNUSED", "ZPKG_D"},
                 {"PROG", "RSBASIS", "SAP_BC"}})
            objects.push_back({"R3TR", object, name, "", "", "", "", package});
        addRows(L"TADIR", objects);
        // Number 01 ties the module to its include: group ZFG_C and 01 give LZFG_CU01, the last
        // WBCROSSI row below.
        addRows(L"TFDIR", {{"Z_FM_C", "SAPLZFG_C", "01"}});
        addRows(L"TMDIR", {{"/NS/CL_B", "1", "GET"}, {"/NS/CL_B", "2", "SET"}});
        // LZFG_CU01 hangs from LZFG_CUXX and not directly from SAPLZFG_C, so the data contains an
        // include nested in another one.
        addRows(L"WBCROSSI", {{"LZFG_CTOP", "SAPLZFG_C", "SAPLZFG_C", "IC"},
                              {"LZFG_CUXX", "SAPLZFG_C", "SAPLZFG_C", "IC"},
                              {"LZFG_CU01", "LZFG_CUXX", "SAPLZFG_C", "IC"}});
    }

    // PRD's statistics of this month and the last: the report, the class (as
    // its class pool), the function module and RSBASIS (an ignored component).
    void addUsage(bool withUsage = true)
    {
        using namespace std::chrono;
        const year_month_day today{floor<days>(system_clock::now())};
        // Subtracting a month from a year_month carries over the year: in January 2025 the loop
        // sees 2024/12 and 2025/01, giving the dates 20241201 and 20250101.
        const year_month current = today.year() / today.month();
        Rows dialog;
        Rows rfc;
        // Runs on over both lists and both months, so no two rows share a number: 000001 to 000003
        // and 000004 for the earlier month, 000005 to 000008 for the current one.
        int row = 0;
        for (const year_month month : {current - months(1), current}) {
            const std::string date = fmt::format("{:04}{:02}01", int(month.year()), unsigned(month.month()));
            if (!withUsage)
                continue;
            for (const auto& [name, letter] :
                 std::vector<std::pair<std::string, char>>{{"ZPROG_A", 'R'}, {"/NS/CL_B======================CP", 'R'},
                                                           {"RSBASIS", 'R'}}) {
                // The type letter has a fixed place after a name field of 72 characters, so the
                // name is padded with blanks first; ZPROG_A gets 65 of them and the R becomes
                // character 73.
                std::string entry = name;
                entry.resize(72, ' ');
                dialog.push_back({"M", date, fmt::format("{:06}", ++row), entry + letter, "ALICE", "3"});
            }
            rfc.push_back({"M", date, fmt::format("{:06}", ++row), "Z_FM_C", "2", "ALICE"});
        }
        // Without usage both lists are empty here and the calls add no rows, which leaves PRD with
        // statistics tables that hold nothing from this class.
        addRows(L"ZSIM_ST03_APPL", dialog, prdPath());
        addRows(L"ZSIM_ST03_RFC", rfc, prdPath());
    }

    void addRows(const wchar_t* table, const Rows& rows, const std::string& image = {})
    {
        // An empty image path means the landscape's own system, QAS; rows for PRD need prdPath()
        // passed explicitly.
        auto target = sapsim::SystemImage::open(image.empty() ? landscape.imagePath() : image);
        auto writer = target.rowWriter(table);
        for (const auto& row : rows)
            writer.add(row);
    }

    std::string prdPath() const { return landscape.systemPath("PRD"); }

    // One [[rfc]] entry, so several can be joined into the section text. Values stand in single
    // quotes, which TOML takes literally, and cachedUsage is formatted as a bare true or false.
    std::string destinationText(const std::string& name, const std::string& host, bool cachedUsage = false) const
    {
        return fmt::format("[[rfc]]\nname = '{}'\nhostname = '{}'\nsysnr = '00'\nclient = '{}'\nlanguage = 'EN'\n"
                           "username = '{}'\npassword = '{}'\ncachedusage = {}\nmaxretries = 0\nretrieswait = 0\n",
                           name, host, sapsim::TestLandscape::kClient,
                           config::encryptSecret(sapsim::TestLandscape::kUser, keys),
                           config::encryptSecret(sapsim::TestLandscape::kPassword, keys), cachedUsage);
    }

    // `changes` replace whole sections.
    void writeConfig(std::map<std::string, std::string> changes = {}) const
    {
        // try_emplace leaves a section that the caller supplied untouched and fills in the others.
        // A caller replacing rfc therefore has to give both destinations, because its text takes
        // the place of the two default entries together.
        changes.try_emplace("settings", fmt::format("[settings]\ninstall = '{}'\nuserdata = '{}'\nkey = '{}'\n"
                                                    "iv = '{}'\n",
                                                    setup.installDir().string(), setup.userData().string(),
                                                    keyText.key, keyText.iv));
        changes.try_emplace("rfc", destinationText("QAS_100", "sapqas") + destinationText("PRD_100", "sapprd"));
        // The names link the sections: qas and prd refer to the name of an rfc entry, and P1 is
        // what runWatcher passes by default.
        changes.try_emplace("pipeline", "[[pipeline]]\nappname = '" + appName +
                                            "'\nqas = 'QAS_100'\nprd = 'PRD_100'\nlabid = 'lab-1'\nname = 'P1'\n");
        changes.try_emplace("zephlane", "[zephlane]\ntoken = '" + config::encryptSecret(backend->token(), keys) +
                                            "'\nclientattempts = 2\n");
        changes.try_emplace("componentstoignore", "[componentstoignore]\ncomponents = ['SAP_BASIS']\n");
        changes.try_emplace("logging", "[logging]\nlevel = 'debug'\nconsolelevel = 'info'\n");
        setup.writeConfig(changes);
    }

    // PROGRAMDATA leads the child process to this test's own directory, where the configuration
    // was written, instead of the machine's.
    ProgramRun runWatcher(const std::string& pipeline = "P1") const
    {
        return runProgram(ZL_WATCHER_PROGRAM, {"INIT_BUILD_MAP", pipeline},
                          {{"PROGRAMDATA", setup.programData().string()}});
    }

    // The requests of this run, in order: "<endpoint>" or, for agent events, "<endpoint> <type>".
    std::vector<std::string> requestSequence()
    {
        std::vector<std::string> sequence;
        for (const auto& request : backend->control().requests()) {
            std::string step = request.endpoint;
            // A batch of events is named after its first one only, so a batch starting with type 3
            // gives "submitAgentEvents 3" whatever follows. A batch without events throws here.
            if (request.endpoint == "submitAgentEvents")
                step += " " + std::to_string(nlohmann::json::parse(request.body).at("events")[0].at("type").get<int>());
            sequence.push_back(step);
        }
        return sequence;
    }

    // Keeps the order of arrival. Each matching body has to be JSON, since parse throws on
    // anything else, including an empty body.
    std::vector<nlohmann::json> bodiesOf(const std::string& endpoint)
    {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : backend->control().requests())
            if (request.endpoint == endpoint)
                bodies.push_back(nlohmann::json::parse(request.body));
        return bodies;
    }

    // The folder carries the name of the default pipeline, so this path does not fit a run started
    // with another name.
    std::filesystem::path dataDb() const
    {
        return setup.userData() / "private" / "BuildMapping" / "P1" / "data.db";
    }

    // Members are built in the order declared and destroyed in reverse, so the machine key is
    // there before the key settings are made and outlasts the members below.
    crypto::testing::TempMachineKey machineKey;
    crypto::testing::KeySettings keyText = crypto::testing::newKeySettings();
    config::settings keys;
    sapsim::TestLandscape landscape;
    WatcherSetup setup;
    std::string appName;
};

} // namespace zl::abap::testing
