// Runs `watcher BUILD_MODS` as a program after the initial build map, against
// the backend stand-in (a process of its own) and a QAS system in Central
// European time whose transports the simulator's program recorded.
#include "BuildModifications.h"
#include "build/BuildPaths.h"
#include "build/PhdUpdate.h"
#include "build/RepositoryTables.h"
#include "config/DecryptedRfcLookup.h"
#include "config/G_Config.h"
#include "config/ConfigReader.h"
#include "crypto/Utils.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/UtcTime.h"
#include "buildmods/testing/BuildModsRun.h"
#include "util/testing/BackgroundProgram.h"
#include "util/testing/RunProgram.h"
#include "watcher/testing/InChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <date/tz.h>
#include <regex>

namespace zl::abap {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::backendsim::Fault;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::filesystem::path kGoldenDocuments = ZL_SOURCE_DIR "/src/watcher/buildmods/testdata/build_mods_documents.json";

// A document without what differs from run to run, modules and files sorted.
json canonicalDocument(json document)
{
    auto& meta = document.at("meta");
    for (const char* varying : {"agentId", "appName", "buildSessionId", "generated"})
        meta[varying] = std::string("<") + varying + ">";
    auto& modules = document.at("modifications");
    const auto by = [](const char* key) {
        return [key](const json& a, const json& b) { return a.at(key) < b.at(key); };
    };
    for (auto& module : modules)
        std::sort(module.at("files").begin(), module.at("files").end(), by("logicalPath"));
    std::sort(modules.begin(), modules.end(), by("uniqueModuleId"));
    return document;
}

// Every unique id and path a build map names.
std::set<std::string> namesInBuildMaps(const std::vector<json>& maps)
{
    std::set<std::string> names;
    for (const auto& map : maps)
        for (const auto& file : map.at("files")) {
            names.insert(file.at("logicalPath").get<std::string>());
            for (const auto& method : file.at("methods"))
                names.insert(method.at("uniqueId").get<std::string>());
        }
    return names;
}

// The position of the first output line holding `text`, or npos.
std::size_t lineOf(const std::string& out, const std::string& text)
{
    return out.find(text);
}

class BuildModsProgram : public testing::BuildModsRunTest {
protected:
    // The requests without the start's build list, the clock synchronisation
    // and the pings, in order.
    std::vector<std::string> sessionRequests()
    {
        auto sequence = requestSequence();
        std::erase(sequence, "getLatestBuilds");
        std::erase(sequence, "getClockSync");
        std::erase(sequence, "submitAgentEvents 1003");
        return sequence;
    }

    std::vector<std::string> sessionNames()
    {
        std::vector<std::string> names;
        for (const auto& body : bodiesOf("openBuildSession"))
            names.push_back(body.at("buildName").get<std::string>());
        return names;
    }

    json buildState(const std::string& name)
    {
        const json state = json::parse(backend->control().stateJson());
        for (const auto& build : state.at("builds"))
            if (build.at("buildName") == name && build.at("appName") == appName)
                return build;
        return {};
    }

    // SAP's sales order program, used in production, in a package of SAP_APPL.
    void addUsedSapProgram()
    {
        using namespace std::chrono;
        addRows(L"TDEVC", {{"VA", "", "", "SAP_APPL"}});
        addRows(L"TADIR", {{"R3TR", "PROG", "SAPMV45A", "", "", "", "", "VA"}});
        const year_month_day today{floor<days>(system_clock::now())};
        std::string entry = "SAPMV45A";
        entry.resize(72, ' ');
        addRows(L"ZSIM_ST03_APPL",
                {{"M", fmt::format("{:04}{:02}01", int(today.year()), unsigned(today.month())), "000900", entry + "R",
                  "BOB", "7"}},
                prdPath());
    }

    // The common database as an older version left it when its build was cut
    // short after the first table.
    void leaveCommonDatabaseWithoutUsedPackages()
    {
        runInitialBuildMap();
        sqlite3xt::Db common(setup.userData() / "private" / "common" / "P1" / "tables.db", log.iLogger(),
                             crypto::getUnprotectedBlob(keys.key), sqlite3xt::Mode::ReadWriteCreate);
        common.exec("DROP TABLE DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS;").value();
    }

    // The transport's one document carries the used SAP package's program and
    // the namespaced package's method, and its session completed.
    void expectUsedPackagesUploadedInACompletedSession(const testing::ProgramRun& run)
    {
        const auto documents = bodiesOf("createBuildMods");
        ASSERT_EQ(documents.size(), 1u) << run.out;
        std::set<std::string> files;
        for (const auto& module : documents[0].at("modifications"))
            for (const auto& file : module.at("files"))
                files.insert(file.at("logicalPath").get<std::string>());
        EXPECT_TRUE(files.contains("VA/PROG/SAPMV45A")) << documents[0];
        EXPECT_TRUE(files.contains("\\NS\\PKG_B/CLAS/\\NS\\CL_B")) << documents[0];
        const auto build = buildState("QASK900001|2030-07-01T10:00:00Z");
        EXPECT_EQ(build.at("buildScanStatus"), "Completed") << build;
        EXPECT_EQ(build.at("buildMods"), 1) << build;
    }

    // The changed method, a deleted method of the same class, then a changed,
    // a deleted function module and a changed report.
    void importTwo()
    {
        importTransport("QASK900001", "20300701120000",
                        {methodEntry("/NS/CL_B", "SET") + ",,,", methodEntry("/NS/CL_B", "GET") + ",,,D"});
        importTransport("QASK900002", "20301201120000",
                        {"FUNC,Z_FM_C,FUGR,ZFG_C,", "FUNC,Z_FM_C2,FUGR,ZFG_C,D", "PROG,ZPROG_A,,,"});
    }
};

TEST_F(BuildModsProgram, EachTransportInASessionOfItsOwnNamedAfterItsImportTime)
{
    const auto initial = runWatcher();
    ASSERT_EQ(initial.exitCode, 0) << initial.out << initial.err;
    const auto buildMapNames = namesInBuildMaps(bodiesOf("createBuildMap"));
    backend->control().clearRequests();
    importTwo();

    const auto run = runBuildMods();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    // 12:00 in Berlin: summer time (UTC+2) in July, winter time (UTC+1) in December.
    EXPECT_THAT(sessionNames(), ElementsAre("QASK900001|2030-07-01T10:00:00Z", "QASK900002|2030-12-01T11:00:00Z"));
    const std::vector<std::string> perTransport{"openBuildSession", "submitAgentEvents 1001", "createBuildMods",
                                                "submitAgentEvents 1002", "closeBuildSession"};
    std::vector<std::string> expected = perTransport;
    expected.insert(expected.end(), perTransport.begin(), perTransport.end());
    EXPECT_EQ(sessionRequests(), expected);
    // Pings run only between a session's agent-started and shutdown events (a
    // session that ends before the ping thread's first step sends none).
    const auto all = requestSequence();
    bool agentRunning = false;
    for (const auto& request : all) {
        if (request == "submitAgentEvents 1001" || request == "submitAgentEvents 1002") {
            agentRunning = request.ends_with("1001");
        } else if (request == "submitAgentEvents 1003") {
            EXPECT_TRUE(agentRunning) << "a ping outside a session's agent";
        }
    }
    EXPECT_NE(std::ranges::find(all, "getLatestBuilds"), all.end());

    const auto started = bodiesOf("submitAgentEvents");
    const auto documents = bodiesOf("createBuildMods");
    ASSERT_EQ(documents.size(), 2u);
    std::set<std::string> agents;
    for (const auto& document : documents) {
        const auto& meta = document.at("meta");
        agents.insert(meta.at("agentId").get<std::string>());
        EXPECT_EQ(buildState(meta.at("build")).at("buildScanStatus"), "Completed") << meta;
        EXPECT_EQ(buildState(meta.at("build")).at("buildMods"), 1) << meta;
    }
    EXPECT_EQ(agents.size(), 2u) << "a new agent per transport";

    // The deleted method and function module under the names the build map gave them.
    const auto& deleted1 = documents[0].at("techSpecificInfo").at("deletedMethods");
    const auto& deleted2 = documents[1].at("techSpecificInfo").at("deletedMethods");
    EXPECT_EQ(deleted1, json::array({"METH|/NS/CL_B|GET"}));
    EXPECT_EQ(deleted2, json::array({"FUNC|Z_FM_C2"}));
    EXPECT_TRUE(buildMapNames.contains("METH|/NS/CL_B|GET"));
    EXPECT_TRUE(buildMapNames.contains("FUNC|Z_FM_C2"));
    EXPECT_TRUE(buildMapNames.contains("\\NS\\PKG_B/CLAS/\\NS\\CL_B"));

    json canonical = json::array();
    for (const auto& document : documents)
        canonical.push_back(canonicalDocument(document));
    if (std::getenv("ZL_WRITE_GOLDEN"))
        std::ofstream(kGoldenDocuments) << canonical.dump(2) << "\n";
    std::ifstream golden(kGoldenDocuments);
    ASSERT_TRUE(golden) << kGoldenDocuments;
    EXPECT_EQ(canonical, json::parse(golden));

    // Only the second transport waits, with the configured zero.
    const std::string waiting = "Waiting for 00:00:00 before processing the next transport";
    const auto waitAt = lineOf(run.out, waiting);
    ASSERT_NE(waitAt, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(waiting, waitAt + 1), std::string::npos);
    EXPECT_LT(lineOf(run.out, "Build mods for the transport num 'QASK900001', imported at 2030-07-01 10:00:00 "
                              "created successfully"),
              waitAt);
    EXPECT_GT(lineOf(run.out, "Build mods for the transport num 'QASK900002', imported at 2030-12-01 11:00:00 "
                              "created successfully"),
              waitAt);
    EXPECT_THAT(run.out, HasSubstr("Build session 'bs-"));

    // The next run starts after the newest completed build: nothing is left.
    backend->control().clearRequests();
    const auto again = runBuildMods();
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("No new build modifications found. Exiting."));
    EXPECT_THAT(requestSequence(), ElementsAre("getLatestBuilds")) << "no session, no clock request";
}

TEST_F(BuildModsProgram, EmptyDocumentClosesAtOnceAndTheNextTransportWaits)
{
    runInitialBuildMap();
    // RSBASIS lies in a package of SAP's that production does not use.
    importTransport("QASK900001", "20300701120000", {"PROG,RSBASIS,,,"});
    importTransport("QASK900002", "20300701130000", {"PROG,ZPROG_A,,,"});

    const auto run = runBuildMods();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    EXPECT_EQ(sessionRequests(),
              (std::vector<std::string>{"openBuildSession", "closeBuildSession", "openBuildSession",
                                        "submitAgentEvents 1001", "createBuildMods", "submitAgentEvents 1002",
                                        "closeBuildSession"}));
    const auto emptyAt = lineOf(run.out, "No build modifications and no deleted methods or paths found for the "
                                         "transport num 'QASK900001' with the transport datetime '20300701120000'");
    const auto waitAt = lineOf(run.out, "Waiting for 00:00:00 before processing the next transport");
    ASSERT_NE(emptyAt, std::string::npos) << run.out;
    ASSERT_NE(waitAt, std::string::npos) << run.out;
    EXPECT_LT(emptyAt, waitAt);
    EXPECT_EQ(buildState("QASK900001|2030-07-01T10:00:00Z").at("buildScanStatus"), "Completed");
}

// A stop (SIGTERM, as a unit's stop sends it) during the wait between two
// transports ends the run at once, as the build actions take no signal; the
// session of the transport that waited is never completed, so the next run
// reports that transport.
TEST_F(BuildModsProgram, AStopDuringTheWaitBetweenTransportsEndsTheRunAtOnceAndLosesNothing)
{
    runInitialBuildMap();
    importTransport("QASK900001", "20300701120000", {"PROG,ZPROG_A,,,"});
    importTransport("QASK900002", "20300701130000", {"PROG,ZPROG_A,,,"});
    writeConfig({{"zephlane", zephlaneSection(300)}});
    {
        testing::BackgroundProgram watcher(ZL_WATCHER_PROGRAM, {"BUILD_MODS", "P1"},
                                           "Waiting for 00:05:00 before processing the next transport",
                                           {{"PROGRAMDATA", setup.programData().string()}});
        ::kill(watcher.pid(), SIGTERM);
        const auto exitCode = watcher.waitForExitWithin(std::chrono::seconds(10));
        if (!exitCode)
            watcher.stop(SIGKILL);
        ASSERT_EQ(exitCode, 128 + SIGTERM);
    }
    EXPECT_THAT(bodiesOf("createBuildMods"), ::testing::SizeIs(1));

    backend->control().clearRequests();
    writeConfig({{"zephlane", zephlaneSection(0)}});
    const auto again = runBuildMods();
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    const auto documents = bodiesOf("createBuildMods");
    ASSERT_EQ(documents.size(), 1u) << again.out;
    EXPECT_THAT(documents[0].at("meta").at("build").get<std::string>(), ::testing::StartsWith("QASK900002|"));
}

TEST_F(BuildModsProgram, NoTransportsEndsBeforeAnySession)
{
    runInitialBuildMap();

    const auto run = runBuildMods();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    EXPECT_THAT(run.out, HasSubstr("No new build modifications found. Exiting."));
    EXPECT_THAT(requestSequence(), ElementsAre("getLatestBuilds"));
}

TEST_F(BuildModsProgram, ChosenTransportCarriesSapTimeAndChosenStartSkipsEarlierImports)
{
    runInitialBuildMap();
    importTwo();

    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto one = runBuildMods({"--transport_num", "QASK900001"});
    const auto after = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_EQ(one.exitCode, 0) << one.out << one.err;
    const auto names = sessionNames();
    ASSERT_EQ(names.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(names[0], match, std::regex(R"(QASK900001\|(.+)Z)"))) << names[0];
    const auto time = util::parseUtc(match.str(1), "%FT%T");
    ASSERT_TRUE(time) << names[0];
    EXPECT_GE(*time, before);
    EXPECT_LE(*time, after);
    const std::string sapTime = match.str(1).replace(10, 1, " ");
    EXPECT_THAT(one.out, HasSubstr("Build mods for the transport num 'QASK900001', imported at " + sapTime));
    EXPECT_EQ(std::ranges::count(requestSequence(), "getLatestBuilds"), 0);

    backend->control().clearRequests();
    const auto later = runBuildMods({"--transport_datetime", "2030-07-01T10:00:01Z"});
    ASSERT_EQ(later.exitCode, 0) << later.out << later.err;
    EXPECT_THAT(sessionNames(), ElementsAre("QASK900002|2030-12-01T11:00:00Z"));
}

TEST_F(BuildModsProgram, FailedUploadClosesItsSessionAsFailedAndIsReportedAgain)
{
    runInitialBuildMap();
    importTransport("QASK900001", "20300701120000", {"PROG,ZPROG_A,,,"});
    // The whole group, without Z_FM_C2: the deletion is found by comparing TFDIR.
    importTransport("QASK900002", "20301201120000", {"FUGR,ZFG_C,,,"}, {"--remove-function", "Z_FM_C2"});
    importTransport("QASK900003", "20301202120000", {"PROG,ZPROG_A,,,"});
    // The first transport's upload passes; every try of the second fails.
    backend->control().setFault("createBuildMods", Fault{.status = 503, .body = "overloaded", .after = 1});

    const auto run = runBuildMods();
    EXPECT_EQ(run.exitCode, 255) << run.out << run.err;

    EXPECT_THAT(sessionNames(), ElementsAre("QASK900001|2030-07-01T10:00:00Z", "QASK900002|2030-12-01T11:00:00Z"));
    EXPECT_EQ(std::ranges::count(sessionRequests(), "closeBuildSession"), 2);
    EXPECT_EQ(std::ranges::count(sessionRequests(), "createBuildMods"), 3) << "one, then two tries";
    EXPECT_EQ(std::ranges::count(sessionRequests(), "submitAgentEvents 1002"), 1);
    EXPECT_EQ(buildState("QASK900001|2030-07-01T10:00:00Z").at("buildScanStatus"), "Completed");
    EXPECT_EQ(buildState("QASK900002|2030-12-01T11:00:00Z").at("buildScanStatus"), "Failed");
    const auto end = bodiesOf("closeBuildSession").at(1);
    EXPECT_EQ(end.at("status").at("success"), false);
    EXPECT_EQ(end.at("status").at("message").get<std::string>(),
              "Cannot upload the build modifications: Failed to create build mods for the transport num "
              "'QASK900002'.\nStatus: 503\nError: overloaded");
    EXPECT_THAT(run.out + run.err, HasSubstr("Failed to create build mods for the transport num 'QASK900002'."));
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(Build session 'bs-\d+' closed as failed\. Message: )")))
        << run.out;
    const auto completedAt = run.out.find("closed successfully");
    EXPECT_NE(completedAt, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("closed successfully", completedAt + 1), std::string::npos) << "only the first session";

    backend->control().clearFaults();
    backend->control().clearRequests();
    const auto next = runBuildMods();
    ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_THAT(sessionNames(), ElementsAre("QASK900002|2030-12-01T11:00:00Z", "QASK900003|2030-12-02T11:00:00Z"));
    // The failed run left the function-module baseline: the deletion is found again.
    EXPECT_EQ(bodiesOf("createBuildMods").at(0).at("techSpecificInfo").at("deletedMethods"),
              json::array({"FUNC|Z_FM_C2"}));
}

// Transports imported in one batch share a second: the failed one is read again.
TEST_F(BuildModsProgram, FailedTransportImportedInTheSecondOfAReportedOneIsReportedByTheNextRun)
{
    runInitialBuildMap();
    importTransport("QASK900007", "20300701120000", {"PROG,ZPROG_A,,,"});
    importTransport("QASK900008", "20300701120000", {methodEntry("/NS/CL_B", "SET") + ",,,"});
    backend->control().setFault("createBuildMods", Fault{.status = 500, .body = "overloaded", .after = 1});
    const auto failed = runBuildMods();
    ASSERT_EQ(failed.exitCode, 255) << failed.out << failed.err;
    ASSERT_EQ(buildState("QASK900008|2030-07-01T10:00:00Z").at("buildScanStatus"), "Failed");

    backend->control().clearFaults();
    backend->control().clearRequests();
    const auto next = runBuildMods();
    ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_THAT(sessionNames(), ElementsAre("QASK900008|2030-07-01T10:00:00Z"));
    EXPECT_EQ(bodiesOf("createBuildMods").size(), 1u);
    EXPECT_THAT(next.out, HasSubstr("Left out 1 transports that a completed build already reported"));

    // Now both are reported: none twice.
    backend->control().clearRequests();
    const auto third = runBuildMods();
    ASSERT_EQ(third.exitCode, 0) << third.out << third.err;
    EXPECT_THAT(third.out, HasSubstr("No new build modifications found. Exiting."));
    EXPECT_THAT(sessionNames(), IsEmpty());
}

// A run for one chosen transport names its build with SAP's time then, later
// than imports the scheduled runs have not reported yet.
TEST_F(BuildModsProgram, ChosenTransportRunDoesNotHideEarlierUnreportedImports)
{
    using namespace std::chrono;
    // SAP's clock two days ahead: the imports lie after the initial build map
    // and before SAP's time of the chosen-transport run.
    landscape.setTimeZone("Europe/Berlin", "CET", 2 * 86400);
    runInitialBuildMap();
    const auto first = runBuildMods();
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    ASSERT_THAT(first.out, HasSubstr("No new build modifications found. Exiting."));

    const auto import1 = floor<seconds>(system_clock::now()) + days(1);
    const auto import2 = import1 + hours(1);
    const auto sapLocal = [](sys_seconds time) {
        return date::format("%Y%m%d%H%M%S", date::make_zoned("Europe/Berlin", time).get_local_time());
    };
    importTransport("QASK900001", sapLocal(import1), {"PROG,ZPROG_A,,,"});
    importTransport("QASK900002", sapLocal(import2), {methodEntry("/NS/CL_B", "SET") + ",,,"});
    const auto chosen = runBuildMods({"--transport_num", "QASK900002"});
    ASSERT_EQ(chosen.exitCode, 0) << chosen.out << chosen.err;

    backend->control().clearRequests();
    const auto scheduled = runBuildMods();
    ASSERT_EQ(scheduled.exitCode, 0) << scheduled.out << scheduled.err;
    EXPECT_THAT(sessionNames(), ElementsAre("QASK900001|" + util::formatUtc("%FT%TZ", import1)));
    EXPECT_EQ(bodiesOf("createBuildMods").size(), 1u) << "the chosen transport is not reported twice";
}

// Usage imported by the administration program, before any initial build map:
// the history is summed from it, not read as missing nor as empty.
TEST_F(BuildModsProgram, ImportedUsageWithoutSummaryIsSummedFirst)
{
    writeConfig({{"zephlane", zephlaneSection(0)},
                 {"rfc", destinationText("QAS_100", "sapqas") + destinationText("PRD_100", "sapprd", true)}});
    {
        const auto folder = setup.userData() / "private" / "PerfHist";
        std::filesystem::create_directories(folder);
        sqlite3xt::Db phd(folder / "PRD_100_PHD.db", log.iLogger(), crypto::getUnprotectedBlob(keys.key),
                          sqlite3xt::Mode::ReadWriteCreate);
        phd.exec("CREATE TABLE CachedUsage (\"TYPE\" nvarchar(4) NULL, \"NAME\" nvarchar(120) NULL, \"COUNT\" int);"
                 "INSERT INTO CachedUsage VALUES ('PROG', 'ZPROG_A', 5);")
            .value();
    }
    importTransport("QASK900001", "20300701120000", {"PROG,ZPROG_A,,,"});

    const auto run = runBuildMods({"--transport_num", "QASK900001"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("PHD database has no usage summary yet"));
    const auto documents = bodiesOf("createBuildMods");
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].at("modifications").size(), 1u) << documents[0];
}

// A session the backend did not take as completed is reported again, with the
// function modules its group lost.
TEST_F(BuildModsProgram, UnansweredCloseKeepsTheFunctionModuleBaseline)
{
    runInitialBuildMap();
    importTransport("QASK900001", "20300701120000", {"FUGR,ZFG_C,,,"}, {"--remove-function", "Z_FM_C2"});
    backend->control().setFault("closeBuildSession", Fault{.status = 500, .body = "down"});

    const auto run = runBuildMods();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, HasSubstr("Failed to close build session.\nStatus: 500\nError: down"));

    backend->control().clearFaults();
    backend->control().clearRequests();
    const auto next = runBuildMods();
    ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_THAT(sessionNames(), ElementsAre("QASK900001|2030-07-01T10:00:00Z"));
    EXPECT_EQ(bodiesOf("createBuildMods").at(0).at("techSpecificInfo").at("deletedMethods"),
              json::array({"FUNC|Z_FM_C2"}));

    // Once completed, the baseline moves on: nothing is reported twice.
    backend->control().clearRequests();
    const auto third = runBuildMods({"--transport_num", "QASK900001"});
    ASSERT_EQ(third.exitCode, 0) << third.out << third.err;
    EXPECT_EQ(bodiesOf("createBuildMods").at(0).at("techSpecificInfo").at("deletedMethods"), json::array());
}

// The run ends with which call failed and why, never in the C++ library's
// words for a result taken as a value.
TEST_F(BuildModsProgram, ExhaustedClockOpenOrEventEndsTheRun)
{
    runInitialBuildMap();
    importTwo();
    writeConfig({{"zephlane", zephlaneSection(0, 1)}});
    struct Case {
        std::string endpoint;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"getClockSync", "Cannot synchronise the clock with the backend: HTTP 500 broken"},
        {"openBuildSession", "Cannot open the build session of the transport 'QASK900001': HTTP 500 broken"},
        {"submitAgentEvents", "Cannot announce the agent: HTTP 500 broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        backend->control().clearRequests();
        backend->control().setFault(c.endpoint, Fault{.status = 500, .body = "broken"});
        const auto run = runBuildMods();
        backend->control().clearFaults();
        EXPECT_EQ(run.exitCode, 255) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr("[error] " + c.logged + "\n"));
        EXPECT_THAT(run.out + run.err, Not(HasSubstr("bad access to std::expected")));
        EXPECT_EQ(std::ranges::count(sessionRequests(), "createBuildMods"), 0);
        if (c.endpoint == "getClockSync") {
            EXPECT_THAT(sessionRequests(), IsEmpty()) << "no session before the clocks are synchronised";
        }
        if (c.endpoint == "submitAgentEvents") {
            const auto ends = bodiesOf("closeBuildSession");
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0].at("status").at("message"), "Cannot announce the agent: HTTP 500 broken");
        }
    }
}

// The pause goes through the seam: only before the second transport, for the
// configured time.
TEST_F(BuildModsProgram, PauseBeforeEveryTransportButTheFirst)
{
    runInitialBuildMap();
    importTwo();
    importTransport("QASK900003", "20301202120000", {"PROG,ZPROG_A,,,"});
    writeConfig({{"zephlane", zephlaneSection(42)}});

    const int exitCode = testing::runInChild([&] {
        config::initG_Config(config::parseConfig(setup.configFile()));
        const auto& config = config::getG_Config();
        std::vector<std::chrono::seconds> pauses;
        const int result = cmd_buildmod("P1", config, mods::detail::UseLatestCompletedBuild{}, log.logger().get(),
                                        [&](std::chrono::seconds pause) { pauses.push_back(pause); });
        testing::check(result == 0, "the run succeeds");
        testing::check(pauses == std::vector<std::chrono::seconds>{42s, 42s}, "a pause before the second and third");
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(bodiesOf("createBuildMods").size(), 3u);
}

// The common database's build cut short after its first table, by a kill of the
// first BUILD_MODS that builds it, or as an older version left it: a run over a
// transport changing code of a used SAP package uploads that code, in a session
// the backend takes as completed, and not only the customer's own packages.
TEST_F(BuildModsProgram, ACommonDatabaseCutShortHidesNoChangedCodeOfUsedPackages)
{
    addUsedSapProgram();
    struct Case {
        const char* name;
        std::function<void()> cutShort;
    };
    const Case cases[] = {
        {"killed after the first table",
         [&] {
             testing::ForkedChild child([&](const testing::ForkedChild::Side& side) {
                 config::initG_Config(config::parseConfig(setup.configFile()));
                 const auto& config = config::getG_Config();
                 const auto& pipeline = config.pipeline.at(0);
                 const auto qas = rfccpp::makeRfcConnection(config::getDecryptedQasRfc(pipeline, config), log.logger());
                 sqlite3xt::Db work(":memory:", log.iLogger(), crypto::getUnprotectedBlob(config.settings.key),
                                    sqlite3xt::Mode::ReadWriteCreateUri);
                 sqlite3xt::Db tables(buildModsTablesDbPath(pipeline), log.iLogger(), work.copyKey(),
                                      sqlite3xt::Mode::ReadWriteCreateUri);
                 RepositoryTablesSteps steps{updatePhdUnderWriteLock};
                 steps.commonTableWritten = [&side](std::string_view table) {
                     if (table == kCommonNonBasisTable) {
                         side.signalReady();
                         side.waitForRelease();
                     }
                 };
                 createInitialBuildMapTables(*qas, work, tables, pipeline, config, log.iLogger(), steps);
                 return 0;
             });
             ASSERT_TRUE(child.waitReady());
             child.kill(SIGKILL);
             ASSERT_EQ(child.wait(), 128 + SIGKILL);
         }},
        {"left by an older version", [&] { leaveCommonDatabaseWithoutUsedPackages(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(setup.userData() / "private");
        appName = "cut-" + appName;
        writeConfig({{"zephlane", zephlaneSection(0)}});
        c.cutShort();
        importTransport("QASK900001", "20300701120000", {"PROG,SAPMV45A,,,", methodEntry("/NS/CL_B", "SET") + ",,,"});
        backend->control().clearRequests();

        const auto run = runBuildMods({"--transport_datetime", "2030-07-01T00:00:00Z"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        expectUsedPackagesUploadedInACompletedSession(run);
    }
}

// A common database without its used packages that cannot be built again (QAS
// refuses TDEVC): the run fails before any session rather than report only the
// customer's packages; once QAS answers, the next run reports the change.
TEST_F(BuildModsProgram, ACommonDatabaseThatCannotBeBuiltAgainFailsTheRunUntilItCan)
{
    addUsedSapProgram();
    leaveCommonDatabaseWithoutUsedPackages();
    importTransport("QASK900001", "20300701120000", {"PROG,SAPMV45A,,,", methodEntry("/NS/CL_B", "SET") + ",,,"});
    auto rights = platform::sapsim::TestLandscape::callingRights();
    rights.push_back({"S_TABU_NAM",
                      {{"ACTVT", {"03"}},
                       {"TABLE", {"TADIR", "TFDIR", "TMDIR", "TTZCU", "WBCROSSGT", "WBCROSSI", "ENHINCINX"}}}});
    landscape.restrict(platform::sapsim::TestLandscape::kUser, rights);

    const auto refused = runBuildMods({"--transport_datetime", "2030-07-01T00:00:00Z"});
    EXPECT_EQ(refused.exitCode, 255) << refused.out << refused.err;
    EXPECT_THAT(refused.out + refused.err, HasSubstr("while reading table TDEVC"));
    EXPECT_THAT(sessionRequests(), IsEmpty());

    rights.back() = platform::sapsim::everyValueOf("S_TABU_NAM");
    landscape.restrict(platform::sapsim::TestLandscape::kUser, rights);
    const auto run = runBuildMods({"--transport_datetime", "2030-07-01T00:00:00Z"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    expectUsedPackagesUploadedInACompletedSession(run);
}

} // namespace
} // namespace zl::abap
