// Runs `watcher INIT_BUILD_MAP` as a program against the backend stand-in (a
// process of its own) and a small hand-made QAS and PRD landscape.
#include "config/ConfigWriter.h"
#include "crypto/Utils.h"
#include "sapsim/Generator.h"
#include "sqlite3xt/SqliteCpp.h"
#include "table/testing/InterruptedRekey.h"
#include "util/testing/TempDir.h"
#include "util/ILogger.h"
#include "util/Sleeper.h"
#include "util/testing/BackgroundProgram.h"
#include "util/testing/WaitUntil.h"
#include "build/testing/InitialBuildMapRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <fstream>
#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace zl::abap {
namespace {

namespace sapsim = platform::sapsim;
using nlohmann::json;
using platform::backendsim::Fault;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Lies in the source tree, not in the build directory, so a rewrite by ZL_WRITE_GOLDEN changes the
// file the next builds compare with.
const std::filesystem::path kGoldenBuildMaps = ZL_SOURCE_DIR "/src/watcher/buildmap/testdata/initial_build_maps.json";

// The build maps without what differs from run to run (ids, times, hashes) and
// in a fixed order: maps by package, files by path.
json canonicalBuildMaps(std::vector<json> maps)
{
    // Two non-empty parts joined by an underscore, then a date and a time with nine decimals.
    // regex_match needs the whole text to fit, so something after the decimals fails too.
    const std::regex hash(R"(.+_.+_\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{9})");
    for (auto& map : maps) {
        auto& meta = map.at("meta");
        // Each value becomes its own name in angle brackets. The caller compares agentId,
        // generated and build with the other requests before, as the golden file can no longer
        // tell them.
        for (const char* varying : {"agentId", "appName", "buildSessionId", "build", "generated"})
            meta[varying] = std::string("<") + varying + ">";
        for (auto& file : map.at("files"))
            for (auto& method : file.at("methods")) {
                // The form is checked before the value is overwritten below. EXPECT and not
                // ASSERT, since a fatal assertion needs a function that returns void.
                EXPECT_TRUE(std::regex_match(method.at("hash").get<std::string>(), hash)) << method.at("hash");
                EXPECT_EQ(method.at("sigHash"), method.at("hash"));
                method["hash"] = method["sigHash"] = "<hash>";
            }
        // Files are sorted but the methods inside a file are not, so a change in the order of the
        // methods shows up as a difference from the golden file.
        auto& files = map.at("files");
        std::sort(files.begin(), files.end(),
                  [](const json& a, const json& b) { return a.at("logicalPath") < b.at("logicalPath"); });
    }
    std::ranges::sort(maps, {}, [](const json& map) { return map.at("meta").at("uniqueModuleId").get<std::string>(); });
    return json(maps);
}

// A set, so a package uploaded twice looks the same as one uploaded once; tests that care about
// the number count the requests instead.
std::set<std::string> packagesOf(const std::vector<json>& maps)
{
    std::set<std::string> packages;
    for (const auto& map : maps)
        packages.insert(map.at("meta").at("uniqueModuleId").get<std::string>());
    return packages;
}

// Adds to the shared run fixture what these tests ask of the backend after a run: the status of a
// build, the sequence of the calls, and a run whose first upload is held back. The backend records
// the requests, so the tests judge the program by what arrived there and by its output and exit
// code.
class InitialBuildMapProgram : public testing::InitialBuildMapRunTest {
protected:
    // Searches the backend's state for the build with this session id. An unknown id gives a text
    // that equals no status, so the comparison fails with a readable message instead of an
    // exception.
    std::string buildStatus(const std::string& bsid)
    {
        const auto state = json::parse(backend->control().stateJson());
        for (const auto& build : state.at("builds"))
            if (build.at("bsid") == bsid)
                return build.at("buildScanStatus").get<std::string>();
        return "<none>";
    }

    // The requests without the clock synchronisation.
    std::vector<std::string> sessionRequests()
    {
        // runSession synchronises the clock once more between the last upload and the shutdown
        // event. Left in, that call would break the checks of what lies between the start and the
        // end of a session.
        auto sequence = requestSequence();
        std::erase(sequence, "getClockSync");
        return sequence;
    }

    // Runs `watcher INIT_BUILD_MAP P1` (with `extraEnvironment`) while the backend
    // holds its first upload until the session's first ping came: the ping, sent
    // at once from a thread of its own, never races the derivation of the build
    // maps, and a ping that waited for the uploads would come after them. A run
    // still going after `limit` is killed (exit code 128 + SIGKILL).
    testing::ProgramRun runWithTheUploadsHeldForTheFirstPing(
        const std::map<std::string, std::string>& extraEnvironment = {},
        std::chrono::seconds limit = std::chrono::seconds(90))
    {
        // Holds one request and lets the later ones pass, so a single release is enough for the
        // whole run.
        backend->control().setFault("createBuildMap", Fault{.hold = true, .times = 1});
        std::map<std::string, std::string> environment{{"PROGRAMDATA", setup.programData().string()}};
        // insert keeps an entry that is already there, so `extraEnvironment` can add variables but
        // cannot replace PROGRAMDATA.
        environment.insert(extraEnvironment.begin(), extraEnvironment.end());
        testing::BackgroundProgram watcher(
            ZL_WATCHER_PROGRAM, {"INIT_BUILD_MAP", "P1"}, [](const std::string&) { return true; }, environment);
        const auto asked = [this](const std::string& step) { return std::ranges::count(sessionRequests(), step); };
        // Waits until both requests have arrived, whichever is first. A held upload already counts
        // as a request; otherwise this could not come true before the release.
        testing::waitUntil([&] { return asked("submitAgentEvents 1003") > 0 && asked("createBuildMap") > 0; },
                           std::chrono::minutes(1), std::chrono::milliseconds(20));
        backend->control().releaseHeld();
        const auto exitCode = watcher.waitForExitWithin(limit);
        // The braces evaluate from left to right: the program has ended or been killed before its
        // output is read, so the output is complete. An empty exit code means that `limit` passed.
        return {exitCode ? *exitCode : watcher.stop(SIGKILL), watcher.output(), watcher.errorOutput()};
    }
};

// The full normal run, checked from the order of the requests to their contents. It uses the held
// first upload because the order of ping and upload would otherwise depend on the speed of two
// threads.
TEST_F(InitialBuildMapProgram, OneSessionWithABuildMapPerUsedPackage)
{
    addRepository();
    addUsage();
    const auto run = runWithTheUploadsHeldForTheFirstPing();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    // Session, agent started, pings, one upload per package, agent shutdown, build end; no ping after it.
    auto sequence = sessionRequests();
    // Fatal, because the indexes below and the range from begin() + 2 to end() - 2 need at least
    // four entries. One ping brings a run to eight: two at the start, the ping, three uploads, two
    // at the end.
    ASSERT_GE(sequence.size(), 7u) << ::testing::PrintToString(sequence);
    EXPECT_EQ(sequence[0], "openBuildSession");
    EXPECT_EQ(sequence[1], "submitAgentEvents 1001");
    EXPECT_EQ(sequence.back(), "closeBuildSession");
    EXPECT_EQ(sequence[sequence.size() - 2], "submitAgentEvents 1002");
    const std::vector<std::string> between(sequence.begin() + 2, sequence.end() - 2);
    EXPECT_EQ(std::ranges::count(between, "createBuildMap"), 3);
    EXPECT_GE(std::ranges::count(between, "submitAgentEvents 1003"), 1);
    // The two counts together fill the range, so nothing else was sent there. With two pings, for
    // example, 3 + 2 has to equal a size of 5.
    EXPECT_EQ(std::ranges::count(between, "createBuildMap") + std::ranges::count(between, "submitAgentEvents 1003"),
              std::ssize(between));
    // Without a ping this is the end of the sequence, and the count then finds the three uploads
    // and fails as well.
    const auto firstPing = std::ranges::find(sequence, "submitAgentEvents 1003");
    EXPECT_EQ(std::ranges::count(sequence.begin(), firstPing, "createBuildMap"), 0)
        << "the first ping goes before the uploads";

    const auto session = bodiesOf("openBuildSession").at(0);
    EXPECT_TRUE(std::regex_match(session.at("buildName").get<std::string>(),
                                 std::regex(R"(Initial QAS\|sapqas\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")))
        << session;
    EXPECT_EQ(session.at("branchName"), kBranch);
    EXPECT_EQ(session.at("appName"), appName);
    EXPECT_EQ(session.at("checksum"), "1");

    const auto started = bodiesOf("submitAgentEvents").at(0);
    // Refers into `started`, which is a copy of its own; the vector that bodiesOf returned is
    // already gone here.
    const auto& info = started.at("events")[0].at("data").at("agentInfo");
    EXPECT_EQ(info.at("agentType"), "BuildScanner");
    EXPECT_EQ(info.at("agentVersion"), "1.3.1.123");
    EXPECT_FALSE(info.contains("labId"));
    EXPECT_FALSE(info.at("agentConfig").contains("labId"));
    EXPECT_EQ(info.at("agentConfig").at("build"), session.at("buildName"));
    EXPECT_EQ(info.at("agentConfig").at("customerId"), "acme");
    EXPECT_TRUE(started.at("events")[0].at("data").contains("machineInfo"));

    const auto maps = bodiesOf("createBuildMap");
    for (const auto& map : maps) {
        EXPECT_EQ(map.at("meta").at("agentId"), started.at("agentId"));
        // Equal to the millisecond, because runSession takes this time once for the event and the
        // maps.
        EXPECT_EQ(map.at("meta").at("generated"), started.at("events")[0].at("utcTimestamp_ms"));
        EXPECT_EQ(map.at("meta").at("build"), session.at("buildName"));
    }
    const json canonical = canonicalBuildMaps(maps);
    // With the variable set, the file is written first and then compared with itself, so that run
    // passes here and the change has to be judged in the file. The temporary stream closes at the
    // end of its statement, before the file is read below.
    if (std::getenv("ZL_WRITE_GOLDEN"))
        std::ofstream(kGoldenBuildMaps) << canonical.dump(2) << "\n";
    std::ifstream golden(kGoldenBuildMaps);
    ASSERT_TRUE(golden) << kGoldenBuildMaps;
    EXPECT_EQ(canonical, json::parse(golden));

    const auto end = bodiesOf("closeBuildSession").at(0);
    EXPECT_EQ(end.at("status").at("success"), true);
    EXPECT_EQ(end.at("status").at("message"), "Build completed successfully");
    // The status is the backend's own view of the session, beside what the program sent and
    // logged.
    EXPECT_EQ(buildStatus(started.at("buildSessionId")), "Completed");
    EXPECT_THAT(run.out, HasSubstr("Build session closed successfully"));
    EXPECT_THAT(run.out, Not(HasSubstr("[error]")));
}

// security decrypt failing to write the decrypted configuration (a directory
// stands at its backup path) leaves the installation as it was: the next run
// reads its databases with the key config.toml still holds.
TEST_F(InitialBuildMapProgram, AFailedDecryptionOfTheInstallationLeavesTheNextRunWorking)
{
    addRepository();
    addUsage();
    const auto first = runWatcher();
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    // The precondition of the test: on a database that was not encrypted, a decryption would have
    // nothing to undo.
    ASSERT_TRUE(table::hasEncryptedHeader(dataDb()));
    const std::string before = testing::WatcherSetup::readAll(setup.configFile());
    // The subdirectory keeps the directory at the backup path from being empty, so a plain remove
    // cannot clear it out of the way.
    std::filesystem::create_directories(setup.configFile().string() + ".bak/kept");

    const auto decrypt = testing::runProgram(ZL_AGENTCTL_PROGRAM, {"security", "decrypt"},
                                    {{"PROGRAMDATA", setup.programData().string()}});
    EXPECT_EQ(decrypt.exitCode, 1) << decrypt.out << decrypt.err;
    EXPECT_THAT(decrypt.err, HasSubstr("was left as it was, with its key, and the db files are encrypted with that "
                                       "key again."));
    EXPECT_EQ(testing::WatcherSetup::readAll(setup.configFile()), before);
    // The key is read back from the file and not taken from the fixture, because the next run will
    // know nothing else.
    const auto key = crypto::getUnprotectedBlob(config::loadConfig(setup.configFile()).settings.key).release();
    int databases = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(setup.userData() / "private"))
        if (entry.path().extension() == ".db") {
            ++databases;
            // An empty result means that the database could not be read with this key.
            EXPECT_FALSE(table::testing::rowCountsWith(entry.path(), key).empty()) << entry.path();
        }
    // Without this the loop above would also pass on a directory that holds no database.
    EXPECT_GE(databases, 1);

    const auto next = runWatcher();
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
}

// security decrypt runs alone with the installation. Three administrators'
// commands meet it, each caught by its own write to a database: `pipeline set`
// while decrypt is stopped in its database pass; a second decrypt beside one
// stopped there, on an installation without pipelines (no watcher lock to
// meet); decrypt while `rfc phd` is stopped at its first write to its new
// database. The later command is refused at once and changes nothing, the
// earlier one completes, every database opens with what config.toml says with
// its rows all there, and the next run succeeds.
TEST_F(InitialBuildMapProgram, CommandsBesideADecryptionAreRefusedAndTheNextRunWorks)
{
    namespace fs = std::filesystem;
    addRepository();
    addUsage();
    // rfc phd types a transaction of ZPROG_A through QAS's repository.
    auto qas = landscape.image();
    for (const wchar_t* table : {L"TSTC", L"TRDIR", L"O2APPL", L"WDY_COMPONENT"})
        qas.defineTable(*sapsim::standardTable(table));
    addRows(L"TSTC", {{"ZTRAN_A", "ZPROG_A", "1000", "", "", ""}});
    const testing::TempDir saved;
    const fs::path exports = saved.path() / "exports";
    fs::create_directories(exports);
    std::ofstream(exports / "usage.csv") << "Program,# Steps\nZTRAN_A,12\n";
    // These headings have to match the first line of usage.csv: Program gives the name of the
    // transaction and # Steps its count.
    const std::map<std::string, std::string> phdHeadings{
        {"rfcdata.phd", "[rfcdata.phd]\nseparators = [',']\nmnemonicfieldtokens = ['Program']\n"
                        "stepsfieldtokens = ['# Steps']\ndescriptionfieldtokens = []\n"}};
    writeConfig(phdHeadings);
    // A complete run makes the encrypted databases that the cases below start from.
    const auto first = runWatcher();
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const fs::path privateDir = setup.userData() / "private";
    const fs::path phdDb = privateDir / "PerfHist" / "PRD_100_PHD.db";
    fs::remove(phdDb); // rfc phd makes it anew
    // Copied after the performance history was removed, so that each case that restores this copy
    // finds it missing and `rfc phd` has to make it.
    fs::copy(privateDir, saved.path() / "private", fs::copy_options::recursive);
    const auto key = crypto::getUnprotectedBlob(config::loadConfig(setup.configFile()).settings.key).release();
    // Lists the databases anew at each call, since a case may add one. Empty files are left out:
    // they have no tables, which the checks below would take for a wrong key.
    const auto databases = [&] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(privateDir))
            if (entry.is_regular_file() && entry.path().extension() == ".db" && entry.file_size() > 0)
                files.push_back(entry.path());
        return files;
    };
    // The row counts per table before the cases, read with the original key; later counts are
    // compared with them whatever key applies then.
    std::map<fs::path, std::map<std::string, int>> before;
    for (const auto& file : databases())
        before[file] = table::testing::rowCountsWith(file, key);
    // Makes sure that the comparison below covers the build map's database, as files without an
    // entry here are not compared.
    ASSERT_TRUE(before.contains(dataDb()));

    const std::map<std::string, std::string> environment{{"PROGRAMDATA", setup.programData().string()}};
    const auto agentctl = [&](const std::vector<std::string>& args) {
        return testing::runProgram(ZL_AGENTCTL_PROGRAM, args, environment);
    };
    // Starts an agentctl command and has it stopped at its first write to `database`. The process
    // then stands in the middle of its work until finish() lets it go on, which makes the overlap
    // of two commands certain instead of a matter of timing.
    const auto stoppedAt = [&](const std::vector<std::string>& args, const fs::path& database) {
        return std::make_unique<testing::ProgramStoppedAtWrite>(
            ZL_AGENTCTL_PROGRAM, args, environment, testing::WriteStopPoint{database, 1, testing::WriteStopSignal::Stop});
    };
    const std::vector<std::string> decrypt{"security", "decrypt"};
    const std::string decryptRuns =
        "security decrypt is running: run this command again when it has finished. Nothing was changed.\n";

    // One pair of commands. `configChanges` adds configuration sections by name before the case,
    // and `run` holds the two commands with their own checks. A fatal assertion in `run` leaves
    // just that function, so the checks after the call are still made.
    struct Case {
        const char* name;
        std::map<std::string, std::string> configChanges;
        std::function<void()> run;
    };
    const std::vector<Case> cases{
        {"pipeline set while decrypt runs", {},
         [&] {
             const auto earlier = stoppedAt(decrypt, dataDb());
             ASSERT_TRUE(earlier->stopped());
             // Runs to its end while the earlier command stands still. A command that waited for
             // the other one instead of refusing would not return here, because finish() comes
             // later.
             const auto later = agentctl({"pipeline", "set", "--appname", appName, "--qas", "QAS_100", "--prd",
                                          "PRD_100", "--labid", "lab-2", "--name", "P2"});
             EXPECT_EQ(later.exitCode, 1);
             EXPECT_THAT(later.err, HasSubstr(decryptRuns));
             const auto done = earlier->finish();
             EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
             // Still the one pipeline of the fixture: P2 was not added, neither by the refused
             // command nor by a late write.
             EXPECT_EQ(config::loadConfig(setup.configFile()).pipeline.size(), 1u);
         }},
        {"two decrypts without pipelines", {{"pipeline", "pipeline = []\n"}},
         [&] {
             const auto earlier = stoppedAt(decrypt, dataDb());
             ASSERT_TRUE(earlier->stopped());
             const auto later = agentctl(decrypt);
             EXPECT_EQ(later.exitCode, 1);
             EXPECT_THAT(later.err, HasSubstr(decryptRuns));
             const auto done = earlier->finish();
             EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
             // The pipeline back, for the run that follows.
             auto decrypted = config::loadConfig(setup.configFile());
             // Changed after the decryption has finished and on the configuration it wrote, so the
             // pipeline is added to the decrypted state and does not bring the old key back.
             decrypted.pipeline.emplace_back(appName, "QAS_100", "PRD_100", "lab-1", std::nullopt, "P1", false);
             config::writeConfig(config::toToml(decrypted), setup.configFile());
         }},
        {"decrypt while rfc phd writes its new database", {},
         [&] {
             // The database does not exist when this command starts, so the stop comes while the
             // file is being made, the moment at which a decryption could overlook it.
             const auto earlier =
                 stoppedAt({"rfc", "phd", "--qas", "QAS_100", "--prd", "PRD_100", "--dir", exports.string()}, phdDb);
             ASSERT_TRUE(earlier->stopped());
             const auto later = agentctl(decrypt);
             EXPECT_EQ(later.exitCode, 1);
             EXPECT_THAT(later.err, HasSubstr("Another agentctl command that changes the installation is running: "
                                              "run security decrypt again when it has finished. Nothing was "
                                              "changed.\n"));
             const auto done = earlier->finish();
             EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
             // The earlier command also wrote its change to the configuration: the destination is
             // now marked to use the imported usage.
             EXPECT_TRUE(config::loadConfig(setup.configFile()).rfc.at(1).cachedusage);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case leaves its databases decrypted or with new files, so the directory is removed
        // before the copy; copying over it would keep a file that the saved state does not have.
        // The configuration is written again below to go with the restored files.
        fs::remove_all(privateDir);
        fs::copy(saved.path() / "private", privateDir, fs::copy_options::recursive);
        auto changes = phdHeadings;
        changes.insert(c.configChanges.begin(), c.configChanges.end());
        writeConfig(changes);

        c.run();
        // Loaded after the case, because the outcome decides which key applies. A finished
        // decryption leaves no key in the settings, and the databases are then opened with empty
        // key bytes.
        const auto config = config::loadConfig(setup.configFile());
        const auto configured =
            config.settings.key.empty() ? table::DbKeyBytes{} : crypto::getUnprotectedBlob(config.settings.key).release();
        for (const auto& file : databases()) {
            const auto tables = table::testing::rowCountsWith(file, configured);
            EXPECT_FALSE(tables.empty()) << file << " does not open with what config.toml says";
            // A database that a case made itself has no earlier counts; for that one it is enough
            // that it opens.
            if (before.contains(file)) {
                EXPECT_EQ(tables, before.at(file)) << file;
            }
        }
        // Proves that configuration and databases still fit together for the watcher, which reads
        // both.
        const auto next = runWatcher();
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    }
}

// The same fault as in the test of uploadBuildMaps, here through the whole program: the exception
// has to pass runSession, close the session as failed and become the exit code.
TEST_F(InitialBuildMapProgram, AFailedUploadEndsTheRunAndClosesTheSessionAsFailed)
{
    addRepository();
    addUsage();
    // The second upload fails on both tries.
    backend->control().setFault("createBuildMap", Fault{.status = 500, .body = "disk full", .after = 1});
    const auto run = runWatcher();
    // The action returns -1, which the operating system reports as the low eight bits, 255.
    EXPECT_EQ(run.exitCode, 255) << run.out << run.err;

    EXPECT_EQ(bodiesOf("createBuildMap").size(), 3u) << "the first, then the second twice; the third never";
    auto sequence = sessionRequests();
    // The exception leaves runSession before the shutdown event, so the build end follows without
    // one.
    EXPECT_THAT(sequence, Not(Contains("submitAgentEvents 1002")));
    EXPECT_EQ(std::ranges::count(sequence, "closeBuildSession"), 1);
    EXPECT_EQ(sequence.back(), "closeBuildSession") << "no ping after the build end";
    const auto end = bodiesOf("closeBuildSession").at(0);
    EXPECT_EQ(end.at("status").at("success"), false);
    // The step that runSession last set, followed by the text of the exception; the backend shows
    // this message for the build.
    EXPECT_EQ(end.at("status").at("message").get<std::string>(),
              "Cannot upload the build maps: Failed to create build map.\nStatus: 500\nError: disk full")
        << "what failed and why, not where it was thrown";
    const auto bsid = bodiesOf("submitAgentEvents").at(0).at("buildSessionId").get<std::string>();
    EXPECT_EQ(buildStatus(bsid), "Failed");
    // The first map was taken and logged before the second failed: the maps already sent stay with
    // the failed build.
    EXPECT_THAT(run.out, HasSubstr("Build map for the module '"));
    EXPECT_THAT(run.out, HasSubstr("Failed to create build map.\nStatus: 500\nError: disk full"));
    EXPECT_THAT(run.out, HasSubstr("Build session closed as failed. Message: "));
    EXPECT_THAT(run.out, Not(HasSubstr("Build session closed successfully")));
}

// The session ends while its ping pauses between failing tries (every agent
// event after the agent-started one gets 500; six tries pause 62 s): the stop of
// the ping thread ends the pause, so the agent's shutdown event follows the last
// upload and the run ends although that event's own five tries fail too; no ping
// try starts after the uploads. The watcher holds the ping's first pause until
// the stop, and the uploads wait for that ping's try: the session always ends
// while the ping pauses, and an end that waited for the ping's tries would never
// come.
TEST_F(InitialBuildMapProgram, TheSessionEndCutsThePingsTriesShort)
{
    addRepository();
    addUsage();
    // This text stands in for the whole section, so the token has to be given again beside the
    // number of tries.
    writeConfig({{"zephlane", "[zephlane]\ntoken = '" + config::encryptSecret(backend->token(), keys) +
                                  "'\nclientattempts = 5\n"}});
    // One request passes, which is the agent-started event. The fault has no limit, so the ping
    // and the shutdown event fail on each of their tries.
    backend->control().setFault("submitAgentEvents", Fault{.status = 500, .after = 1});
    const auto run = runWithTheUploadsHeldForTheFirstPing({{util::kHoldStoppablePauseVariable, "1"}});
    // Fatal, since the requests of a killed run would say nothing about how a session ends.
    ASSERT_NE(run.exitCode, 128 + SIGKILL) << "the session's end waited for the ping's tries\n" << run.out;
    EXPECT_EQ(run.exitCode, 255) << "the shutdown event failed for good\n" << run.out << run.err;

    const auto sequence = sessionRequests();
    EXPECT_EQ(std::ranges::count(sequence, "submitAgentEvents 1003"), 1) << "a ping try after the session's end";
    // base() of a reverse iterator points one past the element found, so the range starts right
    // after the last upload. In a sequence of upload, upload, shutdown event it would start at the
    // third entry.
    const auto lastUpload = std::ranges::find(sequence.rbegin(), sequence.rend(), "createBuildMap").base();
    EXPECT_EQ(std::vector(lastUpload, sequence.end()),
              (std::vector<std::string>{"submitAgentEvents 1002", "submitAgentEvents 1002", "submitAgentEvents 1002",
                                        "submitAgentEvents 1002", "submitAgentEvents 1002", "closeBuildSession"}))
        << "the shutdown event's five tries, then the build end";
}

// The build end goes once. One the backend did not take leaves the build
// "Started"; one it took but whose answer was lost leaves it "Completed"; the
// run cannot tell that from a failure, so both fail the run.
TEST_F(InitialBuildMapProgram, TheRunFailsWhenTheBuildEndIsNotTakenOrItsAnswerIsLost)
{
    addRepository();
    addUsage();
    const struct {
        const char* name;
        std::optional<Fault> fault;
        const char* buildStatus;
        // What the log has to hold, or null for the case in which the run succeeds. A lost answer
        // has no HTTP status, hence the -1 in its text.
        const char* failure;
    } cases[] = {
        {"close fails", Fault{.status = 500, .body = "backend down"}, "Started",
         "Failed to close build session.\nStatus: 500\nError: backend down"},
        {"answer lost", Fault{.dropAnswer = true}, "Completed",
         "Failed to close build session.\nStatus: -1\nError: Failed to close build session. Http error: Failed to "
         "read connection"},
        {"close taken", std::nullopt, "Completed", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The backend serves the three runs in turn. Without the clearing, the first event body
        // and the count of build ends would include those of an earlier case.
        backend->control().clearRequests();
        backend->control().clearFaults();
        if (c.fault)
            backend->control().setFault("closeBuildSession", *c.fault);
        const auto run = runWatcher();
        const auto bsid = bodiesOf("submitAgentEvents").at(0).at("buildSessionId").get<std::string>();
        // A second build end after a lost answer would reach a build that is already completed, so
        // one request is expected even where the run fails.
        EXPECT_EQ(std::ranges::count(sessionRequests(), "closeBuildSession"), 1) << "no retry";
        EXPECT_EQ(buildStatus(bsid), c.buildStatus);
        if (c.failure) {
            EXPECT_EQ(run.exitCode, 255) << run.out << run.err;
            EXPECT_THAT(run.out, HasSubstr(c.failure));
            // This line comes from the exception that buildMapping throws after the close, which
            // is also what makes the exit code 255.
            EXPECT_THAT(run.out, HasSubstr("[error] Exception: Failed to close build session."));
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_THAT(run.out, Not(HasSubstr("[error]")));
        }
    }
}

// An empty result is a normal one: the code unit table has no rows, no map is made, and the
// agent's shutdown and the build end are still sent.
TEST_F(InitialBuildMapProgram, WithoutUsedPackagesTheSessionEndsEmpty)
{
    addRepository();
    addUsage(false);
    const auto run = runWatcher();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    auto sequence = sessionRequests();
    EXPECT_THAT(sequence, Not(Contains("createBuildMap")));
    // Fatal, as the index size() - 2 below would wrap around on a shorter sequence.
    ASSERT_GE(sequence.size(), 3u);
    EXPECT_EQ(sequence[sequence.size() - 2], "submitAgentEvents 1002");
    EXPECT_EQ(sequence.back(), "closeBuildSession");
    // The derived tables are saved even when they led to no upload.
    EXPECT_TRUE(std::filesystem::exists(dataDb()));
}

// A backend call that fails every try is logged as which call failed and why,
// never in the C++ library's words for a result taken as a value.
TEST_F(InitialBuildMapProgram, ConfigurationAndSessionFailuresEndBeforeTheirSteps)
{
    // One way to fail early. `config` replaces sections of the configuration, `logged` has to
    // appear in the output, and `requests` is the exact sequence the backend may have seen without
    // the clock calls.
    struct Case {
        std::string name;
        std::map<std::string, std::string> config;
        std::optional<std::pair<std::string, Fault>> fault; // endpoint and fault
        int exitCode;
        std::string logged;
        std::vector<std::string> requests;
    };
    // Shared by two cases: with both destinations missing, production is the one reported.
    const std::string prdMissing =
        "Prod RFC destination 'PRD_100' specified in the pipeline 'P1' not found in the configuration file";
    // With a single try, the clock case fails at its first answer. The case of the unopened
    // session keeps the default and therefore expects its request twice.
    const std::map<std::string, std::string> oneTry{
        {"zephlane", "[zephlane]\ntoken = '" + config::encryptSecret(backend->token(), keys) +
                         "'\nclientattempts = 1\n"}};
    const std::vector<Case> cases{
        {"production destination missing", {{"rfc", destinationText("QAS_100", "sapqas")}}, {}, 1, prdMissing, {}},
        {"both destinations missing", {{"rfc", "rfc = []\n"}}, {}, 1, prdMissing, {}},
        {"QAS destination missing",
         {{"rfc", destinationText("PRD_100", "sapprd")}},
         {},
         1,
         "QAS RFC destination 'QAS_100' specified in the pipeline 'P1' not found in the configuration file",
         {}},
        {"undecryptable token", {{"zephlane", "[zephlane]\ntoken = 'zz'\n"}}, {}, 255,
         "Error decrypting token for Zephlane", {}},
        {"session not opened",
         {},
         std::pair{"openBuildSession", Fault{.status = 503, .body = "busy"}},
         255,
         "[error] Cannot open the build session: HTTP 503 busy\n",
         {"openBuildSession", "openBuildSession"}},
        // As a proxy in front of the backend answers while the backend is away.
        {"clock never synchronised",
         oneTry,
         std::pair{"getClockSync", Fault{.status = 502, .body = "Bad Gateway"}},
         255,
         "[error] Cannot synchronise the clock with the backend: HTTP 502 Bad Gateway\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the configuration from the fixture's defaults and the changes of this case, so
        // nothing of the previous case remains in it.
        writeConfig(c.config);
        backend->control().clearRequests();
        backend->control().clearFaults();
        if (c.fault)
            backend->control().setFault(c.fault->first, c.fault->second);
        // Both system images outlive a case, so their call logs are emptied before the run that is
        // to be judged.
        landscape.image().resetCalls();
        sapsim::SystemImage::open(prdPath()).resetCalls();
        const auto run = runWatcher();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.logged));
        EXPECT_THAT(run.out + run.err, Not(HasSubstr("bad access to std::expected")));
        EXPECT_EQ(sessionRequests(), c.requests);
        EXPECT_THAT(sapsim::SystemImage::open(prdPath()).callLog(), IsEmpty()) << "production is not asked";
        // These cases fail before buildMapping connects to QAS. The other two get as far as that
        // connection, so for them nothing is said about the log of QAS.
        if (c.exitCode == 1 || c.name == "undecryptable token") {
            EXPECT_THAT(landscape.image().callLog(), IsEmpty()) << "no logon";
        }
    }
}

// The destination is marked for imported usage, and no statistics are added in production. The
// imported row names a program that the usual usage does not cover, so its package can appear only
// if the import was read.
TEST_F(InitialBuildMapProgram, ImportedUsageReplacesTheStatistics)
{
    addRepository();
    writeConfig({{"rfc", destinationText("QAS_100", "sapqas") + destinationText("PRD_100", "sapprd", true)}});
    {
        // The inner block closes the database before the watcher starts, so the program finds a
        // finished file that no other connection holds.
        sqlite3xt::Db phd(setup.userData() / "private" / "PerfHist" / "PRD_100_PHD.db", log.iLogger(),
                          crypto::getUnprotectedBlob(keys.key), sqlite3xt::Mode::ReadWriteCreate);
        phd.exec("CREATE TABLE CachedUsage (\"TYPE\" nvarchar(4) NULL, \"NAME\" nvarchar(120) NULL, \"COUNT\" int);"
                 "INSERT INTO CachedUsage VALUES ('PROG', 'ZUNUSED', 5);")
            .value();
    }
    const auto run = runWatcher();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The package of ZUNUSED and no other one, so nothing was added from production's statistics.
    EXPECT_EQ(packagesOf(bodiesOf("createBuildMap")), std::set<std::string>{"ZPKG_D"});
    for (const auto& call : sapsim::SystemImage::open(prdPath()).callLog())
        EXPECT_NE(call.module, "/CORVA/RFC_GET_ST03_DATA");
}

// Two complete runs on one installation: what identifies a run has to differ, and the saved build
// map has to be that of the second run alone.
TEST_F(InitialBuildMapProgram, EveryRunIsANewAgentWithANewBuildAndReplacesTheSavedMap)
{
    addRepository();
    addUsage();
    ASSERT_EQ(runWatcher().exitCode, 0);
    {
        sqlite3xt::Db data(dataDb(), log.iLogger(), crypto::getUnprotectedBlob(keys.key),
                           sqlite3xt::Mode::ReadWriteCreate);
        // A table that no run makes. It is gone afterwards if the file is replaced, but would stay
        // if the second run just refreshed its own tables.
        data.exec("CREATE TABLE LEFT_OVER (X);").value();
    }
    ASSERT_EQ(runWatcher().exitCode, 0);
    const auto sessions = bodiesOf("openBuildSession");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0].at("buildName"), sessions[1].at("buildName"));
    std::set<std::string> agents;
    // Pings and shutdown events repeat the id of their agent, so the ids are taken from the
    // agent-started events alone.
    for (const auto& events : bodiesOf("submitAgentEvents"))
        if (events.at("events")[0].at("type") == 1001)
            agents.insert(events.at("agentId").get<std::string>());
    EXPECT_EQ(agents.size(), 2u);

    sqlite3xt::Db data(dataDb(), log.iLogger(), crypto::getUnprotectedBlob(keys.key), sqlite3xt::Mode::ReadWriteCreate);
    EXPECT_EQ(data.exec("SELECT count(*) FROM sqlite_master WHERE name = 'LEFT_OVER';").value().rows,
              (std::vector<std::vector<std::string>>{{"0"}}));
    // The saved map still holds the three used packages, so the table above did not vanish
    // together with the contents.
    EXPECT_EQ(data.exec("SELECT count(DISTINCT PACKAGE) FROM UNION_ALL_OBJS_WITH_DEVCLASS;").value().rows,
              (std::vector<std::vector<std::string>>{{"3"}}));
}

// Compares the upload with what the generator itself reports as used, on a repository too large to
// write out by hand.
TEST_F(InitialBuildMapProgram, OnAGeneratedLandscapeTheGeneratorsUsedPackagesAreUploaded)
{
    const sapsim::GeneratorOptions options{3'000, 0, 5, 0, false, 6};
    {
        auto qas = landscape.image();
        // The same number of rows and the same seed as in production below, so that the objects
        // used there are also found in QAS.
        sapsim::generateRepository(qas, {options.tadirRows, 0, options.seed, 0});
    }
    auto prd = sapsim::SystemImage::open(prdPath());
    const auto generated = sapsim::generateRepository(prd, options);
    // Guards the comparison at the end, which would also hold for two empty sets.
    ASSERT_EQ(generated.usedPackages.size(), 6u);
    writeConfig({{"componentstoignore", "[componentstoignore]\ncomponents = ['SAP_BASIS', 'SAP_UI', 'SAP_GWFND', "
                                        "'PERSONAS']\n"}});
    const auto run = runWatcher();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // Equality of the sets finds both a used package that was not uploaded and an uploaded one
    // that is not used.
    EXPECT_EQ(packagesOf(bodiesOf("createBuildMap")),
              std::set<std::string>(generated.usedPackages.begin(), generated.usedPackages.end()));
}

} // namespace
} // namespace zl::abap
