/*
 * Plain value types that carry arguments to the request builders and results from the reply
 * readers. They hold no logic beyond memberwise equality, which lets tests compare whole results
 * at once.
 */
#pragma once
// Arguments and results of the backend operations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zl::abap::http {

// Code fills this by position, and the four members share one type: reordering them would still
// compile but put texts under the wrong keys.
struct BuildSessionParams {
    std::string checksum;
    std::string appName;
    std::string buildName;
    std::string branchName;

    bool operator==(const BuildSessionParams&) const = default;
};

namespace build {

// Filled by position in places as well; isReference and isPr are neighbours of the same type, so
// their order matters.
struct Build {
    std::string bsid;
    std::string buildName;
    std::int64_t generated = 0;
    std::string buildScanStatus;
    bool isReference = false;
    bool isPr = false;
    std::string technology;

    bool operator==(const Build&) const = default;
};

struct BuildResponse {
    std::string appName;
    std::string branchName;
    // In the order of the answer (the newest first).
    std::vector<Build> builds;

    bool operator==(const BuildResponse&) const = default;
};

} // namespace build

// Optional members have no "absent" state here: a missing text reads as empty and a missing flag
// as false.
struct TestExecution {
    std::string executionId;
    std::string appName;
    std::string branchName;
    std::string buildName;
    std::string buildSessionId;
    std::string testStage;
    std::string status;
    bool continuousTestStage = false;

    bool operator==(const TestExecution&) const = default;
};

// The optional keeps "no execution" apart from an execution whose texts are empty.
struct TestExecutionResponse {
    std::optional<TestExecution> execution;

    bool operator==(const TestExecutionResponse&) const = default;
};

namespace clock {

// As the backend sends them, in milliseconds.
struct ClockSync {
    std::int64_t your_time = 0;
    std::int64_t current_time = 0;
    std::int64_t offset = 0;

    bool operator==(const ClockSync&) const = default;
};

} // namespace clock

struct AgentTokenValidation {
    std::string customerId;
    std::int64_t validUntil = 0;

    bool operator==(const AgentTokenValidation&) const = default;
};

// Six texts in a row, also filled by position: labId, testStage, appName, agentId, branchName,
// buildName.
struct TestExecutionParams {
    std::string labId;
    std::string testStage;
    std::string appName;
    std::string agentId;
    std::string branchName;
    std::string buildName;

    bool operator==(const TestExecutionParams&) const = default;
};

} // namespace zl::abap::http
