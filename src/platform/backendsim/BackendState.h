#pragma once
// What the backend knows: build sessions per application and branch, test
// executions per lab, and what the agents sent (build maps and modifications,
// reference builds, agent events, pings, footprints). Every answer is derived
// from this state. Bodies are read against the documents the agent sends; a
// body that lacks a required member gets 400. Thread-safe.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zl::platform::backendsim {

struct Reply {
    int status = 200;
    std::string body;
};

// The backend's error body: {"error": message}.
std::string errorBody(std::string_view message);

using Query = std::multimap<std::string, std::string>;

struct BuildRecord {
    std::string bsid;
    std::string appName;
    std::string branchName;
    std::string buildName;
    std::string checksum;
    std::int64_t generated = 0;
    // "Started" while open, then "Completed" or "Failed" as the build end says.
    std::string status = "Started";
    std::string endMessage;
    std::int64_t endDuration = 0;
    bool isReference = false;
    int buildMaps = 0;
    int buildMods = 0;
};

struct TestExecutionRecord {
    std::string executionId;
    std::string customerId;
    std::string labId;
    std::string testStage;
    std::string appName;
    std::string agentId;
    std::string branchName;
    std::string buildName;
    std::string buildSessionId;
    // "created" while open, "closed" once deleted.
    std::string status = "created";
    std::vector<std::string> referenceBuilds;
    std::vector<std::string> agentEvents;
    std::vector<std::string> pings;
    std::vector<std::string> footprints;
};

class BackendState {
public:
    // `systemNowMs` gives the machine's time; the backend's clock is that plus the offset.
    explicit BackendState(std::function<std::int64_t()> systemNowMs);

    void setClockOffsetMs(std::int64_t offsetMs);
    std::int64_t backendNowMs() const;

    Reply openBuildSession(std::string_view body);
    Reply closeBuildSession(std::string_view body);
    Reply createBuildMap(std::string_view body);
    Reply createBuildMods(std::string_view body);
    Reply getLatestBuilds(const Query& query) const;
    Reply getTestExecutions(const std::string& labId) const;
    Reply createFootprints(const std::string& executionBuildSession, const std::string& testStage,
                           const std::string& agentBuildSession, std::string_view body);
    Reply getClockSync(const Query& query) const;
    Reply setReferenceBuild(const std::string& buildSessionId);
    Reply submitAgentEvents(std::string_view body);
    Reply validateAgentToken(const std::string& customerId, std::int64_t validUntil) const;
    Reply openTestExecution(const std::string& customerId, std::string_view body);
    Reply closeTestExecution(const std::string& customerId, const Query& query);

    // Everything as one JSON object: "builds" (in the order opened), "testExecutions"
    // (open and closed, in the order opened), "agentEvents" and "footprints" that
    // named no known execution, "clockOffsetMs".
    std::string snapshotJson() const;

private:
    TestExecutionRecord* openExecutionOfLab(const std::string& labId);
    const TestExecutionRecord* openExecutionOfLab(const std::string& labId) const;
    BuildRecord* findBuild(const std::string& bsid);
    // A build map or modifications document, counted on the build session its meta names.
    Reply countUpload(std::string_view body, const std::function<void(const nlohmann::json&)>& checkMembers,
                      int BuildRecord::*count);

    mutable std::mutex mutex_;
    std::function<std::int64_t()> systemNowMs_;
    std::int64_t clockOffsetMs_ = 0;
    std::vector<BuildRecord> builds_;
    std::vector<TestExecutionRecord> executions_;
    std::vector<std::string> unmatchedAgentEvents_;
    std::vector<std::string> unmatchedFootprints_;
    std::uint64_t nextId_ = 1;
};

} // namespace zl::platform::backendsim
