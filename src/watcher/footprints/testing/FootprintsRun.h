#pragma once
// Test support: a watcher installation whose pipeline polls the backend stand-in
// of the suite every second, on the test landscape's system (clock in CET), and
// runs of `watcher FOOTPRINTS` in it.
#include "http/testing/BackendClientFixture.h"
#include "sapsim/TestLandscape.h"
#include "util/testing/BackgroundProgram.h"
#include "util/testing/WaitUntil.h"
#include "watcher/testing/WatcherSetup.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <string>

namespace zl::abap::testing {

class FootprintsRunTest : public BackendClientTest {
protected:
    static constexpr const char* kBranch = "QAS sapqas";
    // What the watcher prints once it polls: signals and the console handler are armed.
    static constexpr const char* kPolling = "Pushing SCMON baseline collection event";

    void SetUp() override
    {
        BackendClientTest::SetUp();
        static std::atomic<int> counter{0};
        const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(++counter);
        appName = "app-" + suffix;
        labId = "lab-" + suffix;
        landscape.setTimeZone("Europe/Berlin", "CET");
        writeConfig();
    }

    void TearDown() override { backend->control().setClockOffsetMs(0); }

    // The pipeline "P1" of this test; `changes` replace whole sections.
    void writeConfig(std::map<std::string, std::string> changes = {}) const
    {
        changes.try_emplace("pipeline", "[[pipeline]]\nappname = '" + appName + "'\nqas = 'QAS_100'\nprd = 'QAS_100'\n"
                                        "labid = '" + labId + "'\nname = 'P1'\n");
        changes.try_emplace("zephlane", "[zephlane]\ntoken = '" + backend->token() + "'\nclientattempts = 1\n");
        changes.try_emplace("footprints", "[footprints]\ntestexecutionqueryingfreq = 1\n"
                                          "scmonrecollectionfreqmins = 0\ntypequeries = []\n");
        changes.try_emplace("logging", "[logging]\nlevel = 'debug'\nconsolelevel = 'debug'\n");
        setup.writeConfig(changes);
    }

    std::map<std::string, std::string> environment() const
    {
        return {{"PROGRAMDATA", setup.programData().string()}};
    }

    // `extraEnvironment` adds to environment().
    std::unique_ptr<BackgroundProgram> startWatcher(const std::map<std::string, std::string>& extraEnvironment = {}) const
    {
        auto env = environment();
        env.insert(extraEnvironment.begin(), extraEnvironment.end());
        return std::make_unique<BackgroundProgram>(ZL_WATCHER_PROGRAM, std::vector<std::string>{"FOOTPRINTS", "P1"},
                                                   kPolling, env);
    }

    ProgramRun runWatcher(const std::string& pipeline = "P1") const
    {
        return runProgram(ZL_WATCHER_PROGRAM, {"FOOTPRINTS", pipeline}, environment());
    }

    // Waits (at most a minute) until the program's output holds `text` `times` times.
    static bool waitForOutput(const BackgroundProgram& program, const std::string& text, int times = 1)
    {
        return waitUntil([&] { return count(program.output(), text) >= times; }, std::chrono::minutes(1),
                         std::chrono::milliseconds(20));
    }

    static int count(const std::string& text, const std::string& part)
    {
        int found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++found;
        return found;
    }

    std::string openBuild(const std::string& buildName)
    {
        return makeClient()
            ->openBuildSession({.checksum = "c", .appName = appName, .buildName = buildName, .branchName = kBranch})
            .value();
    }

    void openTestExecution(const std::string& buildName)
    {
        makeClient()
            ->openTestExecution({.labId = labId, .testStage = "stage", .appName = appName, .agentId = "",
                                 .branchName = kBranch, .buildName = buildName})
            .value();
    }

    // How many requests to `endpoint` the stand-in has (agent events: those whose
    // first event is of `eventType`, unless it is 0).
    int requestsTo(const std::string& endpoint, int eventType = 0)
    {
        int found = 0;
        for (const auto& request : backend->control().requests())
            if (request.endpoint == endpoint &&
                (eventType == 0 || nlohmann::json::parse(request.body).at("events")[0].at("type") == eventType))
                ++found;
        return found;
    }

    // Waits (at most a minute) until the stand-in has `count` such requests.
    bool waitForRequests(const std::string& endpoint, int count, int eventType = 0)
    {
        return waitUntil([&] { return requestsTo(endpoint, eventType) >= count; }, std::chrono::minutes(1),
                         std::chrono::milliseconds(20));
    }

    // The endpoints the stand-in was asked for, in order.
    std::vector<std::string> endpointsAsked()
    {
        std::vector<std::string> endpoints;
        for (const auto& request : backend->control().requests())
            endpoints.push_back(request.endpoint);
        return endpoints;
    }

    platform::sapsim::TestLandscape landscape;
    WatcherSetup setup;
    std::string appName;
    std::string labId;
};

} // namespace zl::abap::testing
