// The build map's uploads against the backend stand-in.
#include "BuildMapUpload.h"

#include "http/BuildMap.h"
#include "http/HttpExceptions.h"
#include "build/testing/BuildSessionFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zl::abap {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using platform::backendsim::Fault;
using testing::BuildSessionTest;

// Three maps with two tries each: the fault lets one request through, so the first map arrives and
// the second fails twice, which makes three requests in all.
TEST_F(BuildSessionTest, BuildMapsGoOnePerRequestAndTheFirstFailureEndsTheUploads)
{
    std::vector<http::BuildMap> maps(3);
    const std::vector<std::string> packages{"ZPKG_A", "/NS/PKG_B", "ZPKG_C"};
    for (std::size_t i = 0; i < maps.size(); ++i) {
        maps[i].meta.buildSessionId = sessionId;
        maps[i].meta.uniqueModuleId = packages[i];
    }
    // The second upload fails on both of its tries.
    backend->control().setFault("createBuildMap", Fault{.status = 500, .body = "disk full", .after = 1});
    try {
        uploadBuildMaps(*client, 2, maps, log.iLogger());
        // Reached when nothing was thrown; without it the test would pass in silence.
        FAIL() << "the failed upload is thrown";
    } catch (const http::ConnectionException& e) {
        EXPECT_STREQ(e.what(), "Failed to create build map.\nStatus: 500\nError: disk full");
    }
    const auto sent = requestsTo("createBuildMap");
    // Fatal, because the indexes below read up to sent[2].
    ASSERT_EQ(sent.size(), 3u) << "the first, then the second twice; the third never";
    EXPECT_EQ(json::parse(sent[0].body).at("meta").at("uniqueModuleId"), "ZPKG_A");
    // The third request is the second try of the second map, not the third map.
    EXPECT_EQ(json::parse(sent[2].body).at("meta").at("uniqueModuleId"), "/NS/PKG_B");
    EXPECT_EQ(log.lines("info"), std::vector<std::string>{"Build map for the module 'ZPKG_A' created successfully."});
    EXPECT_THAT(logText(), HasSubstr("error|Failed to create build map.\nStatus: 500\nError: disk full"));

    backend->control().clearFaults();
    // An empty list makes no request, so one try is enough and no error can arise.
    EXPECT_NO_THROW(uploadBuildMaps(*client, 1, {}, log.iLogger())) << "nothing to upload";
}

} // namespace
} // namespace zl::abap
