/*
 * Checks which settings give a warning and which destination a pipeline connects to. The warning
 * cases build a configuration in memory and read the captured log. The connection case needs a
 * simulated SAP landscape and a published configuration, so it publishes and connects in a child
 * process.
 */
#include "ActionServices.h"

#include "config/ConfigModel.h"
#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"
#include "sapsim/TestLandscape.h"
#include "testing/InChild.h"
#include "testing/WatcherSetup.h"
#include "util/testing/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using namespace zl::abap;
using zl::abap::testing::check;
using zl::abap::testing::runInChild;
using zl::platform::sapsim::TestLandscape;

namespace {

TEST(ConfigurationWarnings, OnlyADisabledCertificateCheckWarns)
{
    struct Case {
        std::string name;
        std::optional<config::HttpSection> http;
        bool warns;
    };
    // An absent section, an absent key and an explicit false must all stay silent; only the last
    // row warns.
    const std::vector<Case> cases{{"no [http]", std::nullopt, false},
                                  {"no key", config::HttpSection{}, false},
                                  {"false", config::HttpSection{false}, false},
                                  {"true", config::HttpSection{true}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config::G_Config config;
        config.http = c.http;
        zl::abap::testing::CapturedLog log;
        logConfigurationWarnings(config, log.iLogger());
        // ElementsAre with one element also rules out a second line.
        if (c.warns)
            EXPECT_THAT(log.lines(), ElementsAre("warning|HTTP TLS server certificate verification is disabled by "
                                                 "configuration (http.disableSslCheck=true)."));
        else
            EXPECT_THAT(log.lines(), ::testing::IsEmpty());
    }
}

TEST(RfcConnection, PipelineConnectsToItsQasDestination)
{
    const TestLandscape landscape;
    const zl::abap::testing::WatcherSetup setup;
    setup.writeConfig();
    // Landscape and setup are created before the child starts and outlive it, so the configuration
    // file and the destination are there while it connects.
    EXPECT_EQ(runInChild([&] {
                  // createRfcConnection looks the configuration up itself, so it has to be
                  // published first.
                  config::initG_Config(config::parseConfig(setup.configFile()));
                  const auto& config = config::getG_Config();
                  zl::abap::testing::CapturedLog log;
                  const auto connection = createRfcConnection(config.pipeline.front(), log.iLogger());
                  check(rfccpp::describeRfcConnection(*connection) == "QAS sapqas", "branch name");
              }),
              0);
}

} // namespace
