// The agent-instance side of the footprints event actions against the backend
// stand-in: agent events per build, a failed start that keeps the old instance,
// and a stop without an instance.
#include "footprints/FootprintsEventActions.h"

#include "config/testing/ConfigPerTest.h"
#include "config/G_Config.h"
#include "config/TokenClaims.h"
#include "config/testing/ConfigText.h"
#include "http/PingSender.h"
#include "http/testing/BackendClientFixture.h"
#include "nlohmann/json.hpp"
#include "util/testing/TempDir.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

using namespace zl::abap;
using ::testing::ElementsAre;

class FootprintsEventActions : public zl::abap::testing::BackendClientTest {
protected:
    // Published before the members below read it.
    static const config::G_Config& publishConfiguration()
    {
        static const zl::abap::testing::TempDir userData;
        zl::abap::testing::republishG_Config(zl::abap::testing::parseConfigText(zl::abap::testing::configText({
            {"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + userData.path().string() +
                             "'\nkey = ''\niv = ''\n"},
            {"pipeline", "[[pipeline]]\nappname = 'App'\nqas = 'QAS_100'\nprd = 'QAS_100'\nlabid = 'lab'\n"
                         "name = 'P1'\n"},
            {"zephlane", "[zephlane]\ntoken = '" + backend->token() + "'\nclientattempts = 1\n"},
        })));
        return config::getG_Config();
    }

    void TearDown() override
    {
        pingSender->asyncStop();
        work.reset();
        loop.join();
    }

    // The agent events other than pings, as (type, agent id) in the order sent.
    std::vector<std::pair<int, std::string>> agentEvents()
    {
        std::vector<std::pair<int, std::string>> events;
        for (const auto& request : backend->control().requests()) {
            if (request.endpoint != "submitAgentEvents")
                continue;
            const auto body = nlohmann::json::parse(request.body);
            for (const auto& event : body.at("events"))
                if (event.at("type") != 1003)
                    events.emplace_back(event.at("type").get<int>(), body.at("agentId").get<std::string>());
        }
        return events;
    }

    const config::G_Config& configuration = publishConfiguration();
    boost::asio::io_context ioContext;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioContext.get_executor()};
    std::thread loop{[this] { ioContext.run(); }};
    // Failed calls are retried at once: a ping retried with real pauses would hold the
    // teardown for a minute.
    static http::ClientSeams withoutPauses() { return {.sleeper = util::Sleeper([](std::chrono::milliseconds) {})}; }

    std::shared_ptr<http::PingSender> pingSender = std::make_shared<http::PingSender>(
        ioContext, "", "", "", std::nullopt,
        std::make_unique<http::Client>(config::getHostname(backend->token()), backend->token(), configuration,
                                       log.logger(), withoutPauses()),
        &configuration, log.iLogger());
    std::unique_ptr<IFootprintsEventProcessorActions> actions = createFootprintsEventProcessorActions(
        &configuration, configuration.pipeline.front(), pingSender, log.iLogger(), {.backendClient = withoutPauses()});
    const NewBuild first{"App", "QAS sapqas", "bs-a", "b1", "lab"};
    const NewBuild second{"App", "QAS sapqas", "bs-b", "b2", "lab"};
};

TEST_F(FootprintsEventActions, EachBuildEndsTheInstanceBeforeAndStartsItsOwn)
{
    http::AgentEventParams params;
    actions->onNewBuild(first, params);
    const std::string firstId = params.agentId;
    EXPECT_TRUE(std::regex_match(firstId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << firstId;
    EXPECT_EQ(params.buildSessionId, "bs-a");
    actions->onNewBuild(second, params);
    EXPECT_NE(params.agentId, firstId);
    EXPECT_EQ(params.buildSessionId, "bs-b");
    actions->onStop(params);
    EXPECT_THAT(agentEvents(), ElementsAre(std::pair{1001, firstId}, std::pair{1002, firstId},
                                           std::pair{1001, params.agentId}, std::pair{1002, params.agentId}));
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("Agent event parameters set for ping sender."));
}

TEST_F(FootprintsEventActions, AFailedStartKeepsTheRunningInstanceAndLeavesThePingSenderStopped)
{
    http::AgentEventParams params;
    actions->onNewBuild(first, params);
    const http::AgentEventParams before = params;
    // Every event call fails: the running ping sender's own calls must not use up the fault.
    backend->control().setFault("submitAgentEvents", {.status = 503, .body = "busy"});
    EXPECT_THROW(actions->onNewBuild(second, params), std::bad_expected_access<http::ConnectionProblem>);
    EXPECT_EQ(params, before);
    // The ping sender got no new parameters (and so was not started again).
    EXPECT_EQ(std::ranges::count(log.lines("debug"), std::string("Agent event parameters set for ping sender.")), 1);
}

TEST_F(FootprintsEventActions, AStopWithoutAnInstanceSendsNothing)
{
    actions->onStop({});
    EXPECT_TRUE(agentEvents().empty());
    EXPECT_TRUE(backend->control().requests().empty());
}

} // namespace
