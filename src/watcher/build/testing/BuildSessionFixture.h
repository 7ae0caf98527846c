/*
 * Opens a build session in SetUp through a client made by the base fixture, then gives tests two
 * views of what followed: the requests received and the build's state. The sessionId from the open
 * call links them to the test, since buildStatus looks the build up by it.
 */
#pragma once
// Test support: a build session opened on the backend stand-in for each test,
// with the requests the stand-in received since and the build's status there.
#include "http/Client.h"
#include "http/testing/BackendClientFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace zl::abap::testing {

class BuildSessionTest : public BackendClientTest {
protected:
    void SetUp() override
    {
        BackendClientTest::SetUp();
        // One counter serves the tests of a process and the process id separates processes, so
        // tests running side by side do not share an app name.
        static std::atomic<int> counter{0};
        params = {.checksum = "1",
                  .appName = "app-" + std::to_string(::getpid()) + "-" + std::to_string(++counter),
                  .buildName = "Initial QAS|sapqas|2025-03-04T05:06:07.123457Z",
                  .branchName = "QAS sapqas"};
        client = makeClient();
        sessionId = client->openBuildSession(params).value();
        // Drops the requests recorded while opening the session, so that requestsTo returns only
        // what the test itself causes.
        backend->control().clearRequests();
    }

    std::vector<platform::backendsim::RecordedRequest> requestsTo(const std::string& endpoint)
    {
        std::vector<platform::backendsim::RecordedRequest> found;
        for (auto& request : backend->control().requests())
            if (request.endpoint == endpoint)
                found.push_back(request);
        return found;
    }

    // The stand-in's status of this test's build.
    std::string buildStatus()
    {
        const auto state = nlohmann::json::parse(backend->control().stateJson());
        for (const auto& build : state.at("builds"))
            if (build.at("bsid") == sessionId)
                return build.at("buildScanStatus").get<std::string>();
        return "<none>";
    }

    std::string logText() const
    {
        std::string text;
        for (const auto& line : log.lines())
            text += line + "\n";
        return text;
    }

    http::BuildSessionParams params;
    std::unique_ptr<http::Client> client;
    std::string sessionId;
};

} // namespace zl::abap::testing
