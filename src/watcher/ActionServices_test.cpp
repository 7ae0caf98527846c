#include "ActionServices.h"

#include "config/ConfigModel.h"
#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "config/RfcLookup.h"
#include "rfccpp/R3LibExceptions.h"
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

config::DecryptedRfc qasDestination(std::string host = "sapqas")
{
    config::DecryptedRfc d;
    d.name = "QAS_100";
    d.hostname = std::move(host);
    d.sysnr = "00";
    d.client = TestLandscape::kClient;
    d.language = "EN";
    d.username = TestLandscape::kUser;
    d.password = TestLandscape::kPassword;
    d.maxretries = 0;
    d.retrieswait = std::chrono::seconds(0);
    return d;
}

TEST(ConfigurationWarnings, OnlyADisabledCertificateCheckWarns)
{
    struct Case {
        std::string name;
        std::optional<config::HttpSection> http;
        bool warns;
    };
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
        if (c.warns)
            EXPECT_THAT(log.lines(), ElementsAre("warning|HTTP TLS server certificate verification is disabled by "
                                                 "configuration (http.disableSslCheck=true)."));
        else
            EXPECT_THAT(log.lines(), ::testing::IsEmpty());
    }
}

TEST(RfcConnection, OpensTheDestinationAndNamesTheBranch)
{
    const TestLandscape landscape;
    struct Case {
        std::string host;
        std::string branch;
    };
    // The host as configured, untrimmed; the system id as the partner reports it.
    for (const auto& c : std::vector<Case>{{"sapqas", "QAS sapqas"}, {"SAPQAS", "QAS SAPQAS"}}) {
        zl::abap::testing::CapturedLog log;
        const auto connection = makeRfcConnection(qasDestination(c.host), log.logger());
        ASSERT_NE(connection, nullptr);
        EXPECT_NE(connection->connectionHandle(), nullptr);
        EXPECT_EQ(describeRfcConnection(*connection), c.branch);
        EXPECT_EQ(log.lines("info").front(), "Creating RFC connection: QAS_100");
    }
}

TEST(RfcConnection, FailedLogonThrows)
{
    const TestLandscape landscape;
    auto destination = qasDestination();
    destination.password = "wrong";
    zl::abap::testing::CapturedLog log;
    EXPECT_THROW(makeRfcConnection(destination, log.logger()), rfccpp::R3LibException);
}

TEST(RfcConnection, PipelineConnectsToItsQasDestination)
{
    const TestLandscape landscape;
    const zl::abap::testing::WatcherSetup setup;
    setup.writeConfig();
    EXPECT_EQ(runInChild([&] {
                  config::initG_Config(config::parseConfig(setup.configFile()));
                  const auto& config = config::getG_Config();
                  zl::abap::testing::CapturedLog log;
                  const auto connection = createRfcConnection(config.pipeline.front(), log.iLogger());
                  check(describeRfcConnection(*connection) == "QAS sapqas", "branch name");
              }),
              0);
}

} // namespace
