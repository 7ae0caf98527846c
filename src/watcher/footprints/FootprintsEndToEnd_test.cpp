// `watcher FOOTPRINTS` as a program against the backend stand-in (a process of
// its own) and a generated QAS system whose users run activity after the
// watcher took its SCMON baseline: the activity becomes one footprints upload.
#include "config/StoredSecrets.h"
#include "crypto/testing/TestKeys.h"
#include "nlohmann/json.hpp"
#include "sapsim/Activity.h"
#include "sapsim/UserMaster.h"
#include "testing/ActivitySystem.h"
#include "crypto/Utils.h"
#include "table/DbReencrypt.h"
#include "table/testing/KeyedDbFile.h"
#include "testing/FootprintsRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

namespace {

using ::testing::HasSubstr;
using ::testing::IsSubsetOf;
using ::testing::Not;
using zl::abap::testing::FootprintsRunTest;
namespace sim = zl::platform::sapsim;

constexpr const char* kUploaded = "Methods count: ";
constexpr const char* kEmptyDiff = "SCMON diff is empty -- no new code invocations detected.";

class FootprintsEndToEnd : public FootprintsRunTest {
protected:
    void SetUp() override
    {
        FootprintsRunTest::SetUp();
        zl::abap::testing::prepareActivitySystem(landscape);
        // The generated TTZCU names UTC; the system's clock runs in CET.
        landscape.setTimeZone("Europe/Berlin", "CET");
        auto image = landscape.image();
        for (const char* module : {"/CORVA/RFC_GET_STAD_DATA", "/CORVA/RFC_SCAN_SOURCE"})
            image.setModule(module, true);
        // No idle refresh while the test runs: it would take the activity into the snapshot.
        writeWith({});
    }

    void writeWith(std::map<std::string, std::string> changes)
    {
        changes.try_emplace("footprints", "[footprints]\ntestexecutionqueryingfreq = 1\n"
                                          "scmonrecollectionfreqmins = 10\ntypequeries = []\n");
        writeConfig(changes);
    }

    // Steps that started two or three seconds before the collectors publish
    // them, so inside the window of the batch that follows.
    std::set<std::string> queueActivity(std::uint32_t seed)
    {
        auto image = landscape.image();
        sim::generateActivity(image, {.steps = 12, .seed = seed, .maxAgeSeconds = 3, .minAgeSeconds = 2});
        std::set<std::string> programs;
        const auto definition = image.tableDefinition(L"ZSIM_ACT_CALLS");
        image.forEachRow(L"ZSIM_ACT_CALLS", [&](const std::vector<std::string>& values) {
            if (values.at(*definition->fieldIndex(L"PROCTYPE")) == "PROG")
                programs.insert("PROG|" + values.at(*definition->fieldIndex(L"PROGNAME")));
            return true;
        });
        return programs;
    }

    // Queues steps that start when the collectors first take them, so after the
    // window's end of the poll that queued their batch's interval; the procedure
    // id each step's root runs first (the program, module or method it is about).
    std::set<std::string> queueStepsAtCollection(std::uint32_t seed)
    {
        auto image = landscape.image();
        sim::generateActivity(image, {.steps = 8, .seed = seed, .maxAgeSeconds = 0, .minAgeSeconds = 0});
        const auto definition = image.tableDefinition(L"ZSIM_ACT_CALLS");
        const auto column = [&](const std::vector<std::string>& values, const wchar_t* name) {
            return values.at(*definition->fieldIndex(name));
        };
        std::map<std::string, std::string> firstCallOfStep;
        image.forEachRow(L"ZSIM_ACT_CALLS", [&](const std::vector<std::string>& values) {
            const std::string type = column(values, L"PROCTYPE");
            const std::string id = type == "METH" ? type + "|" + column(values, L"CLASSNAME") + "|" +
                                                        column(values, L"PROCNAME")
                                                  : type + "|" + column(values, L"PROCNAME");
            firstCallOfStep.try_emplace(column(values, L"STEPNO"), id); // calls come in key order
            return true;
        });
        std::set<std::string> roots;
        for (const auto& [step, id] : firstCallOfStep)
            roots.insert(id);
        return roots;
    }

    std::set<std::string> uploadedMethods()
    {
        std::set<std::string> methods;
        for (const auto& footprints : bodiesOf("createFootprints"))
            for (const auto& method : footprints.at("methods"))
                methods.insert(method.get<std::string>());
        return methods;
    }

    std::vector<nlohmann::json> bodiesOf(const std::string& endpoint)
    {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : backend->control().requests())
            if (request.endpoint == endpoint)
                bodies.push_back(nlohmann::json::parse(request.body));
        return bodies;
    }

    // The modules the system ran, in order, collapsed to the ones a batch is about.
    std::vector<std::string> batchModules() const
    {
        std::vector<std::string> modules;
        for (const auto& entry : landscape.image().callLog()) {
            if (entry.module == "SCMON_COLLECT" || entry.module == "SWNC_COLLECTOR_STARTER" ||
                entry.module == "/CORVA/RFC_GET_STAD_DATA")
                modules.push_back(entry.module);
            else if (entry.module.starts_with("/CORVA/RFC_GET_TABLE_DATA") &&
                     entry.params.find("SCMON_VDATA") != std::string::npos)
                modules.push_back("read SCMON_VDATA");
        }
        return modules;
    }

    // Starts the watcher on the open build, waits for its baseline and queues activity.
    std::unique_ptr<zl::abap::testing::BackgroundProgram> startAfterBaseline(std::set<std::string>& programs,
                                                                             const std::string& timeZone = {})
    {
        auto env = environment();
        if (!timeZone.empty())
            env["TZ"] = timeZone;
        auto watcher = std::make_unique<zl::abap::testing::BackgroundProgram>(
            ZL_WATCHER_PROGRAM, std::vector<std::string>{"FOOTPRINTS", "P1"}, kPolling, env);
        EXPECT_TRUE(waitForOutput(*watcher, "SCMON baseline collected: "));
        EXPECT_TRUE(waitForOutput(*watcher, "Agent event parameters set for ping sender."));
        programs = queueActivity(7);
        return watcher;
    }

    std::vector<int> agentEventTypes()
    {
        std::vector<int> types;
        for (const auto& body : bodiesOf("submitAgentEvents"))
            for (const auto& event : body.at("events"))
                if (event.at("type") != 1003)
                    types.push_back(event.at("type").get<int>());
        return types;
    }

    // Each batch runs both collectors before it reads SCMON; maintenance runs SCMON alone.
    void expectCollectorsBeforeEachRead() const
    {
        const auto modules = batchModules();
        for (std::size_t at = 1; at < modules.size(); ++at) {
            if (modules[at] != "read SCMON_VDATA" || modules[at - 1] == "read SCMON_VDATA" ||
                modules[at - 1] == "SCMON_COLLECT")
                continue;
            SCOPED_TRACE(at);
            ASSERT_GE(at, 2u);
            EXPECT_EQ(modules[at - 2], "SCMON_COLLECT");
            EXPECT_EQ(modules[at - 1], "SWNC_COLLECTOR_STARTER");
        }
        EXPECT_THAT(modules, ::testing::Contains("/CORVA/RFC_GET_STAD_DATA"));
    }
};

struct RunCase {
    std::string name;
    std::string timeZone;
    bool disableSetRef = false;
    std::optional<zl::platform::backendsim::Fault> uploadFault;
    int attempts = 1;
    int exitCode = 0;
    int uploadsTried = 1;
};

TEST_F(FootprintsEndToEnd, ActivityAfterTheBaselineIsUploadedOnce)
{
    const std::vector<RunCase> cases{
        {.name = "plain"},
        {.name = "west of UTC", .timeZone = "America/Los_Angeles"},
        {.name = "no reference build", .disableSetRef = true},
        {.name = "connection reset during the POST",
         .uploadFault = zl::platform::backendsim::Fault{.reset = true, .times = 1},
         .attempts = 2,
         .uploadsTried = 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend->control().clearFaults();
        backend->control().clearRequests();
        // An application and lab of its own: the previous case's execution stays open.
        appName += "-" + std::to_string(&c - cases.data());
        labId += "-" + std::to_string(&c - cases.data());
        std::map<std::string, std::string> changes{
            {"zephlane", "[zephlane]\ntoken = '" + backend->token() + "'\nclientattempts = " +
                             std::to_string(c.attempts) + "\n"}};
        if (c.disableSetRef)
            changes["pipeline"] = "[[pipeline]]\nappname = '" + appName + "'\nqas = 'QAS_100'\nprd = 'QAS_100'\n"
                                  "labid = '" + labId + "'\nname = 'P1'\ndisablesetref = true\n";
        writeWith(changes);
        if (c.uploadFault)
            backend->control().setFault("createFootprints", *c.uploadFault);
        openBuild("b1");
        std::set<std::string> programs;
        const auto watcher = startAfterBaseline(programs, c.timeZone);
        ASSERT_FALSE(programs.empty());
        openTestExecution("b1");

        ASSERT_TRUE(waitForOutput(*watcher, kUploaded)) << watcher->output();
        ASSERT_TRUE(waitForOutput(*watcher, kEmptyDiff)) << watcher->output();
        EXPECT_EQ(watcher->stop(SIGINT), 0);
        const std::string all = watcher->output();
        if (!c.uploadFault) {
            EXPECT_THAT(all, Not(HasSubstr("[error]")));
        }

        EXPECT_EQ(requestsTo("createFootprints"), c.uploadsTried);
        const auto footprints = bodiesOf("createFootprints");
        ASSERT_FALSE(footprints.empty()) << all;
        const auto methods = footprints.back().at("methods").get<std::vector<std::string>>();
        EXPECT_THAT(programs, IsSubsetOf(std::set<std::string>(methods.begin(), methods.end())));

        // The reference build once for its build session; 1001 after the build, 1002 on SIGINT.
        EXPECT_EQ(requestsTo("setReferenceBuild"), c.disableSetRef ? 0 : 1);
        EXPECT_EQ(agentEventTypes(), (std::vector<int>{1001, 1002}));
        expectCollectorsBeforeEachRead();
    }
}

// Five tries with their pauses (1 + 2 + 4 + 8 s), then the process ends.
TEST_F(FootprintsEndToEnd, AFailingUploadEndsTheProcessAfterFiveTries)
{
    writeWith({{"zephlane", "[zephlane]\ntoken = '" + backend->token() + "'\nclientattempts = 5\n"}});
    backend->control().setFault("createFootprints", {.status = 500, .body = "down"});
    openBuild("b1");
    std::set<std::string> programs;
    const auto watcher = startAfterBaseline(programs);
    openTestExecution("b1");
    EXPECT_EQ(watcher->stop(0), 1);
    EXPECT_EQ(requestsTo("createFootprints"), 5);
    EXPECT_THAT(watcher->output(), Not(HasSubstr("Stopping processing thread...")));
}

// Calls made while the execution is open, also those after the window's end of
// the poll that queued their batch, reach an upload of the execution: the STAD
// read reaches the collectors' run.
TEST_F(FootprintsEndToEnd, EveryStepWhileTheExecutionIsOpenReachesAnUpload)
{
    openBuild("b1");
    std::set<std::string> programs;
    const auto watcher = startAfterBaseline(programs);
    openTestExecution("b1");
    constexpr const char* kBatch = "test execution interval(s) from the queue.";
    // The steps queued after the baseline start before their window's end.
    std::set<std::string> roots = programs;
    for (std::uint32_t round = 1; round <= 4; ++round) {
        const int batches = count(watcher->output(), kBatch);
        roots.merge(queueStepsAtCollection(100 + round));
        // A batch that starts after the steps were queued has run to its end.
        ASSERT_TRUE(waitForOutput(*watcher, kBatch, batches + 2)) << watcher->output();
    }
    ASSERT_TRUE(waitForOutput(*watcher, kBatch, count(watcher->output(), kBatch) + 1));
    EXPECT_EQ(watcher->stop(SIGINT), 0);
    ASSERT_FALSE(roots.empty());
    EXPECT_THAT(roots, IsSubsetOf(uploadedMethods())) << watcher->output();
}

// security decrypt beside a running watcher with an open test execution is
// refused and changes nothing: the steps queued afterwards reach an upload.
TEST_F(FootprintsEndToEnd, DecryptionIsRefusedWhileTheWatcherRunsAndItsStepsStillReachAnUpload)
{
    const zl::abap::crypto::testing::TempMachineKey machineKey;
    const auto keyText = zl::abap::crypto::testing::newKeySettings();
    zl::abap::config::settings keys;
    keys.key = zl::abap::crypto::ProtectedHexStr{keyText.key};
    keys.iv = keyText.iv;
    const auto secret = [&](const std::string& text) { return zl::abap::config::encryptSecret(text, keys); };
    writeWith({{"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + setup.userData().string() +
                                "'\nkey = '" + keyText.key + "'\niv = '" + keyText.iv + "'\n"},
               {"rfc", "[[rfc]]\nname = 'QAS_100'\nhostname = 'sapqas'\nsysnr = '00'\nclient = '100'\n"
                       "language = 'EN'\nusername = '" + secret(sim::TestLandscape::kUser) + "'\npassword = '" +
                           secret(sim::TestLandscape::kPassword) + "'\ncachedusage = false\nmaxretries = 0\n"
                           "retrieswait = 0\n"},
               {"zephlane", "[zephlane]\ntoken = '" + secret(backend->token()) + "'\nclientattempts = 1\n"}});
    // A database under the installation key that the decryption would re-key.
    const auto history = setup.userData() / "private" / "PerfHist" / "QAS_100_PHD.db";
    zl::abap::table::testing::writeKeyedDb(history, zl::abap::crypto::getUnprotectedBlob(keys.key).release());
    const std::string historyBefore = zl::abap::testing::WatcherSetup::readAll(history);
    openBuild("b1");
    std::set<std::string> programs;
    const auto watcher = startAfterBaseline(programs);
    openTestExecution("b1");
    const std::string configBefore = zl::abap::testing::WatcherSetup::readAll(setup.configFile());
    const auto databases = [&] {
        std::map<std::filesystem::path, bool> encrypted;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(setup.userData() / "private"))
            if (entry.path().extension() == ".db")
                encrypted[entry.path()] = zl::abap::table::hasEncryptedHeader(entry.path());
        return encrypted;
    };
    const auto databasesBefore = databases();

    const auto decrypt = zl::abap::testing::runProgram(ZL_AGENTCTL_PROGRAM, {"security", "decrypt"}, environment());
    EXPECT_EQ(decrypt.exitCode, 1) << decrypt.out << decrypt.err;
    EXPECT_THAT(decrypt.err, HasSubstr("The watcher action 'FOOTPRINTS' of pipeline 'P1' is running: stop it with "
                                       "'agentctl footprints stop --pipeline P1', then run security decrypt again. "
                                       "Nothing was changed."));
    EXPECT_EQ(zl::abap::testing::WatcherSetup::readAll(setup.configFile()), configBefore);
    EXPECT_EQ(databases(), databasesBefore);
    EXPECT_TRUE(zl::abap::table::hasEncryptedHeader(history));
    EXPECT_EQ(zl::abap::testing::WatcherSetup::readAll(history), historyBefore);

    constexpr const char* kBatch = "test execution interval(s) from the queue.";
    const int batches = count(watcher->output(), kBatch);
    std::set<std::string> roots = programs;
    roots.merge(queueStepsAtCollection(201));
    ASSERT_TRUE(waitForOutput(*watcher, kBatch, batches + 2)) << watcher->output();
    EXPECT_EQ(watcher->stop(SIGINT), 0);
    EXPECT_THAT(watcher->output(), Not(HasSubstr("file is not a database")));
    EXPECT_THAT(roots, IsSubsetOf(uploadedMethods())) << watcher->output();
}

// A user who may not display SCMON_VDATA: the batch fails naming the table, as
// other batch failures do, and nothing is uploaded; with the authorisation back,
// the next run uploads.
TEST_F(FootprintsEndToEnd, ARefusedScmonReadFailsTheBatchAndTheNextRunUploads)
{
    openBuild("b1");
    std::set<std::string> programs;
    {
        const auto watcher = startAfterBaseline(programs);
        std::vector<sim::Authorization> rights;
        for (const auto& object : sim::authorizationObjects())
            if (object.name != "S_TABU_DIS" && object.name != "S_TABU_NAM")
                rights.push_back(sim::everyValueOf(object.name));
        std::vector<std::string> tables{"/*", "SCMON_CONFIG"};
        for (char initial = 'A'; initial <= 'Z'; ++initial)
            if (initial != 'S')
                tables.push_back(std::string(1, initial) + "*");
        rights.push_back({"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", tables}}});
        landscape.restrict(sim::TestLandscape::kUser, rights);
        openTestExecution("b1");
        ASSERT_TRUE(waitForOutput(*watcher, "Error 14 - Authorization failure while reading table SCMON_VDATA"))
            << watcher->output();
        EXPECT_EQ(watcher->stop(0), 1);
        EXPECT_THAT(watcher->output(), Not(HasSubstr(kEmptyDiff)));
        EXPECT_EQ(requestsTo("createFootprints"), 0);
    }

    auto image = landscape.image();
    sim::grantFullAuthorization(image, {sim::TestLandscape::kClient, sim::TestLandscape::kUser});
    const auto watcher = startAfterBaseline(programs);
    ASSERT_TRUE(waitForOutput(*watcher, kUploaded)) << watcher->output();
    EXPECT_EQ(watcher->stop(SIGINT), 0);
    ASSERT_FALSE(programs.empty());
    EXPECT_THAT(programs, IsSubsetOf(uploadedMethods()));
}

} // namespace
