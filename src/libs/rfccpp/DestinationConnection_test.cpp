#include "rfccpp/DestinationConnection.h"

#include "config/RfcLookup.h"
#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcConn.h"
#include "sapsim/TestLandscape.h"
#include "util/testing/CapturedLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace zl::abap;
using namespace zl::abap::rfccpp;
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
    EXPECT_THROW(makeRfcConnection(destination, log.logger()), R3LibException);
}

} // namespace
