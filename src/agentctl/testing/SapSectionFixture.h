#pragma once
// Test support: the sections of the destination test run in this process on a
// connection to a ready simulated system, with what they print captured.
#include "agentctl/CheckReport.h"
#include "agentctl/CliLogger.h"
#include "ReadySapSystem.h"
#include "config/testing/ConfigPerTest.h"
#include "config/testing/ConfigText.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/testing/QasParams.h"
#include "util/TextConversion.h"
#include "util/testing/TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <spdlog/logger.h>
#include <sstream>
#include <string>
#include <vector>

namespace zl::abap::testing {

struct SapSectionTest : ::testing::Test {
    // SAP tables are read under the published configuration: its user-data
    // folder holds the dataset locks.
    static void publishConfiguration()
    {
        static const TempDir userData;
        republishG_Config(parseConfigText(configText(
            {{"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + userData.path().string() +
                              "'\nkey = ''\niv = ''\n"}})));
    }

    void SetUp() override
    {
        publishConfiguration();
        prepareReadySystem(landscape);
        cli::setReportColours(false);
    }
    void TearDown() override
    {
        cli::setReportColours(std::nullopt);
        cli::cliSpdLogger()->set_level(spdlog::level::info);
    }

    rfccpp::RfcConn& connect(const std::string& user = sim::TestLandscape::kUser,
                             const std::string& password = sim::TestLandscape::kPassword)
    {
        connection = std::make_unique<rfccpp::RfcConn>(cli::cliSpdLogger());
        connection->retryOnce = true;
        auto params = qasParams();
        params.user = util::toBstr(user);
        params.passwd = util::toBstr(password);
        params.pause = std::chrono::seconds(0);
        connection->setConnectionParams(params);
        return *connection;
    }

    // What the section printed on standard output, and its result.
    struct Printed {
        bool result = false;
        std::string out;
        // The lines that start with blanks (the report's, not the logger's).
        std::vector<std::string> lines;
    };
    static Printed run(const std::function<bool()>& section)
    {
        Printed printed;
        ::testing::internal::CaptureStdout();
        try {
            printed.result = section();
        } catch (...) {
            printed.out = ::testing::internal::GetCapturedStdout();
            throw;
        }
        printed.out = ::testing::internal::GetCapturedStdout();
        std::istringstream in(printed.out);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("  "))
                printed.lines.push_back(line);
        return printed;
    }

    std::int64_t calls(const std::string& module) const
    {
        auto image = landscape.image();
        auto query = image.database().prepare("SELECT calls FROM call_counts WHERE module = ?1");
        query.bind(1, module);
        return query.step() ? query.integer(0) : 0;
    }

    sim::TestLandscape landscape;
    std::unique_ptr<rfccpp::RfcConn> connection;
};

} // namespace zl::abap::testing
