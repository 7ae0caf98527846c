/*
 * Compares the agent-events JSON with literal texts, so that member order, spacing and left-out
 * members are checked along with the values. Helpers supply a sample machine and agent. One helper
 * wraps an event in the document ids and another puts the same wrapper around the expected text,
 * so a test spells out only the event, and the ids in both helpers must agree.
 */
#include "http/AgentEvents.h"

#include "http/AgentVersion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

using namespace zl::abap::http;
using namespace zl::abap::http::json;

namespace {

// Sets every optional member; a test that needs one absent removes it. The two times agree:
// 1709247599 is 22:59:59 UTC on 29 February 2024, or 23:59:59 at +0100.
MachineInfo fullMachine()
{
    return {.arch = "x64",
            .cpu = "Intel Xeon",
            .ipAddress = {"10.0.0.5", "fe80::1"},
            .localDateTime = "2024-02-29T23:59:59.1234567+0100 Europe/Berlin",
            .localDateTimeUnix_s = 1709247599,
            .machineName = "SAPAGENT01",
            .os = "Windows Server 2022",
            .runtime = "MSVC 14.40",
            .totalMemory = "15.73 GB (16890560512 bytes)"};
}

// The last piece uses the delimiter j because its text contains a closing parenthesis followed by
// a quote, which would end a plain raw string too early.
const std::string fullMachineJson =
    R"({"arch":"x64","cpu":"Intel Xeon","ipAddress":["10.0.0.5","fe80::1"],)"
    R"("localDateTime":"2024-02-29T23:59:59.1234567+0100 Europe/Berlin","localDateTimeUnix_s":1709247599,)"
    R"("machineName":"SAPAGENT01","os":"Windows Server 2022","runtime":"MSVC 14.40",)"
    R"j("totalMemory":"15.73 GB (16890560512 bytes)"})j";

// The agent information each sender fills: lab ids only in the footprints action.
AgentInfo agentInfo(AgentType type, std::optional<std::string> labId)
{
    // The lab id goes into both the configuration and the agent itself. The version comes from the
    // header, while the expected texts spell it out, so a new version means changing those texts
    // too.
    return {.agentConfig = {.appName = "ERP", .branch = "QAS sapqas01", .build = "build-7", .customerId = "cust-42",
                            .labId = labId},
            .agentId = "agent-1",
            .agentType = type,
            .agentVersion = std::string(agentVersion),
            .argv = {},
            .buildSessionId = "bs-9",
            .labId = labId,
            .sendsPing = true,
            .technology = "abap"};
}

AgentEvents document(AgentEvent event) { return {"agent-1", "ERP", "bs-9", {std::move(event)}}; }

std::string documentJson(const std::string& eventJson)
{
    return R"({"agentId":"agent-1","appName":"ERP","buildSessionId":"bs-9","events":[)" + eventJson + "]}";
}

} // namespace

TEST(AgentEvents, AgentStartedOfTheFootprintsActionCarriesLabIdsAndTheMachine)
{
    const auto events = document(agentStartedEvent(agentInfo(AgentType::TestListener, "lab-1"), fullMachine(),
                                                   1709247599123));
    EXPECT_EQ(toJsonText(events),
              documentJson(R"({"data":{"agentInfo":{"agentConfig":{"appName":"ERP","branch":"QAS sapqas01",)"
                           R"("build":"build-7","customerId":"cust-42","labId":"lab-1"},"agentId":"agent-1",)"
                           R"("agentType":"TestListener","agentVersion":"1.3.1.123","argv":[],"buildSessionId":"bs-9",)"
                           R"("labId":"lab-1","sendsPing":true,"technology":"abap"},"machineInfo":)" +
                           fullMachineJson + R"(},"type":1001,"utcTimestamp_ms":1709247599123})"));
}

TEST(AgentEvents, AgentStartedOfABuildActionHasNoLabIdAtEitherLevel)
{
    const auto events = document(agentStartedEvent(agentInfo(AgentType::BuildScanner, std::nullopt), fullMachine(), 5));
    EXPECT_EQ(toJsonText(events),
              documentJson(R"({"data":{"agentInfo":{"agentConfig":{"appName":"ERP","branch":"QAS sapqas01",)"
                           R"("build":"build-7","customerId":"cust-42"},"agentId":"agent-1",)"
                           R"("agentType":"BuildScanner","agentVersion":"1.3.1.123","argv":[],"buildSessionId":"bs-9",)"
                           R"("sendsPing":true,"technology":"abap"},"machineInfo":)" +
                           fullMachineJson + R"(},"type":1001,"utcTimestamp_ms":5})"));
}

TEST(AgentEvents, TheTwoShutdownForms)
{
    EXPECT_EQ(toJsonText(document(buildSessionShutdownEvent(1709247599999))),
              documentJson(R"({"type":1002,"utcTimestamp_ms":1709247599999})"));
    // Data is present here but has no machine info, so that key is missing. The negative time
    // shows that the timestamp is written as a signed number.
    EXPECT_EQ(toJsonText(document(footprintsShutdownEvent("lab-1", -3))),
              documentJson(R"({"data":{"agentInfo":{"labId":"lab-1"}},"type":1002,"utcTimestamp_ms":-3})"));
}

TEST(AgentEvents, PingWithAndWithoutLabId)
{
    struct Case {
        std::optional<std::string> labId;
        std::string agentInfoJson;
    };
    // The first and last cases keep a missing lab id apart from an empty one: {} against
    // {"labId":""}.
    const Case cases[] = {
        {std::nullopt, "{}"},
        {"lab-1", R"({"labId":"lab-1"})"},
        {"", R"({"labId":""})"},  // an empty lab id is written, not left out
    };
    for (const auto& c : cases)
        EXPECT_EQ(toJsonText(document(pingEvent(c.labId, 42))),
                  documentJson(R"({"data":{"agentInfo":)" + c.agentInfoJson + R"(},"type":1003,"utcTimestamp_ms":42})"));
}

TEST(AgentEvents, MachineInfoLeavesOutAbsentMembersButWritesEmptyLists)
{
    // A reset optional loses its key, while a cleared list keeps it and is written as [].
    MachineInfo machine = fullMachine();
    machine.cpu.reset();
    machine.totalMemory.reset();
    machine.ipAddress.clear();
    EXPECT_EQ(nlohmann::json(machine).dump(),
              R"({"arch":"x64","ipAddress":[],"localDateTime":"2024-02-29T23:59:59.1234567+0100 Europe/Berlin",)"
              R"("localDateTimeUnix_s":1709247599,"machineName":"SAPAGENT01","os":"Windows Server 2022",)"
              R"("runtime":"MSVC 14.40"})");
}

TEST(AgentEvents, AgentTypeTexts)
{
    EXPECT_EQ(toStringView(AgentType::BuildScanner), "BuildScanner");
    EXPECT_EQ(toStringView(AgentType::TestListener), "TestListener");
    // The enumeration has a fixed underlying type, so converting 7 is well defined even though no
    // enumerator has that value.
    EXPECT_EQ(toStringView(static_cast<AgentType>(7)), "Unknown");
    AgentInfo info = agentInfo(static_cast<AgentType>(7), std::nullopt);
    EXPECT_EQ(nlohmann::json(info).at("agentType"), "Unknown");
}

TEST(AgentEvents, TextIsUtf8AndInvalidUtf8IsRefused)
{
    AgentEvents events = document(footprintsShutdownEvent("Prüfstand", 1));
    // The literal is split after \xBC because a hexadecimal escape takes in every hex digit that
    // follows, and the f of "fstand" is one.
    EXPECT_EQ(toJsonText(events), documentJson("{\"data\":{\"agentInfo\":{\"labId\":\"Pr\xC3\xBC"
                                               "fstand\"}},\"type\":1002,\"utcTimestamp_ms\":1}"));
    // \xC3 opens a two-byte UTF-8 sequence that is never completed. The error is raised when the
    // text is written, not when the name is set.
    events.appName = "bad \xC3";
    EXPECT_THROW(toJsonText(events), nlohmann::json::type_error);
}
