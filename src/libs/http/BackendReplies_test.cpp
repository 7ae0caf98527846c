/*
 * Checks how the reply readers treat good, incomplete, mistyped and oversized bodies, and what the
 * request builders write. Refused bodies mostly go through outcome(), which turns a thrown JSON
 * error into a word, so that a table row can pair a body with its expected result. The overflow
 * test needs a finer distinction and compares the library's error id instead. The request test
 * compares whole dumped documents, so an extra, missing or renamed member shows up.
 */
#include "http/BackendReplies.h"
#include "http/BackendRequests.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace zl::abap::http {
namespace {

// What a reader made of a body: "ok", or the kind of the JSON library's error.
std::string outcome(const std::function<void()>& read)
{
    // The three error types are siblings under the library's exception class, so the order of the
    // handlers does not matter. Any other exception leaves this function and fails the calling
    // test.
    try {
        read();
        return "ok";
    } catch (const nlohmann::json::out_of_range&) {
        return "out_of_range";
    } catch (const nlohmann::json::type_error&) {
        return "type_error";
    } catch (const nlohmann::json::parse_error&) {
        return "parse_error";
    }
}

TEST(ReadBuildSessionId, DataAndTextRequired)
{
    EXPECT_EQ(readBuildSessionId(R"({"data":{"buildSessionId":"bs-1","x":1}})"), "bs-1");
    // The fourth body lacks its outermost closing brace: the wanted text is complete by then, yet
    // the whole body must be refused.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "out_of_range"},
        {R"({"data":{}})", "out_of_range"},
        {R"({"data":{"buildSessionId":7}})", "type_error"},
        {R"({"data":{"buildSessionId":"x"})", "parse_error"},
        {"", "parse_error"},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(outcome([&] { readBuildSessionId(body); }), expected) << body;
}

TEST(ReadBuildResponse, BuildsInTheOrderOfTheAnswer)
{
    // The bsid values run 2, 1, so a reader that sorted its builds would fail. 20.9 is read as 20,
    // and the two builds carry opposite isReference and isPr values, so swapping those flags would
    // fail too.
    const auto response = readBuildResponse(R"({"data":{"appName":"a","branchName":"b","builds":[
        {"bsid":"2","buildName":"n2","generated":20.9,"buildScanStatus":"Completed","isReference":true,"isPr":false,"technology":"abap"},
        {"bsid":"1","buildName":"n1","generated":-10,"buildScanStatus":"Failed","isReference":false,"isPr":true,"technology":"abap"}]}})");
    EXPECT_EQ(response.appName, "a");
    EXPECT_EQ(response.branchName, "b");
    ASSERT_EQ(response.builds.size(), 2u);
    EXPECT_EQ(response.builds[0], (build::Build{"2", "n2", 20, "Completed", true, false, "abap"}));
    EXPECT_EQ(response.builds[1], (build::Build{"1", "n1", -10, "Failed", false, true, "abap"}));
    EXPECT_TRUE(readBuildResponse(R"({"data":{"appName":"a","branchName":"b","builds":[]}})").builds.empty());

    // 1e300 is valid JSON and a valid double but lies beyond std::int64_t, so it counts as
    // out_of_range; the number 1 in place of a flag is a type_error, not true.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"data":{"appName":"a","branchName":"b","builds":{}}})", "type_error"},
        {R"({"data":{"appName":"a","branchName":"b"}})", "out_of_range"},
        {R"({"data":{"appName":"a","builds":[]}})", "out_of_range"},
        {R"({"appName":"a","branchName":"b","builds":[]})", "out_of_range"},
        {R"({"data":{"appName":"a","branchName":"b","builds":[{"bsid":"1","buildName":"n","generated":1,"buildScanStatus":"s","isReference":1,"isPr":false,"technology":"t"}]}})",
         "type_error"},
        {R"({"data":{"appName":"a","branchName":"b","builds":[{"bsid":"1","buildName":"n","generated":1e300,"buildScanStatus":"s","isReference":true,"isPr":false,"technology":"t"}]}})",
         "out_of_range"},
        {R"({"data":{"appName":"a","branchName":"b","builds":[{"bsid":"1","generated":1,"buildScanStatus":"s","isReference":true,"isPr":false,"technology":"t"}]}})",
         "out_of_range"},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(outcome([&] { readBuildResponse(body); }), expected) << body;
}

TEST(ReadTestExecutionResponse, AbsentUnlessAnObjectWithAnExecution)
{
    // The fourth body holds an execution inside an array. It must count as absent: a reader that
    // went into the array would fail on the empty object's missing members.
    for (const char* body : {"{}", R"({"execution":null})", "[]", R"([{"execution":{}}])", "3"})
        EXPECT_EQ(readTestExecutionResponse(body), TestExecutionResponse{}) << body;
    EXPECT_EQ(outcome([] { readTestExecutionResponse("not json"); }), "parse_error");
}

TEST(ReadTestExecutionResponse, OptionalTextsAndFlag)
{
    // For the optional members null works like a missing one: branchName becomes empty text and
    // continuousTestStage false.
    const auto minimal = readTestExecutionResponse(
        R"({"execution":{"executionId":"e","testStage":"s","status":"created","branchName":null,"continuousTestStage":null}})");
    EXPECT_EQ(minimal.execution, (TestExecution{"e", "", "", "", "", "s", "created", false}));
    const auto full = readTestExecutionResponse(
        R"({"execution":{"executionId":"e","appName":"a","branchName":"b","buildName":"n","buildSessionId":"bs",
            "testStage":"s","status":"pendingDelete","continuousTestStage":true}})");
    EXPECT_EQ(full.execution, (TestExecution{"e", "a", "b", "n", "bs", "s", "pendingDelete", true}));

    // Optional members may be missing or null, but not of another type: appName 5 and the flag
    // "yes" are refused. An array as "execution" is neither missing nor null, so it is an error
    // and not an empty response.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"execution":{"executionId":"e","status":"created"}})", "out_of_range"},
        {R"({"execution":{"testStage":"s","status":"created"}})", "out_of_range"},
        {R"({"execution":{"executionId":"e","testStage":"s","status":"c","appName":5}})", "type_error"},
        {R"({"execution":{"executionId":"e","testStage":"s","status":"c","continuousTestStage":"yes"}})", "type_error"},
        {R"({"execution":[]})", "type_error"},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(outcome([&] { readTestExecutionResponse(body); }), expected) << body;
}

TEST(ReadClockSyncAndTokenValidation, NumbersRequiredFractionsCutOff)
{
    // Cutting goes towards zero: -2.9 gives -2, where rounding down would give -3.
    EXPECT_EQ(readClockSync(R"({"your_time":1.9,"current_time":-2.9,"offset":3})"), (clock::ClockSync{1, -2, 3}));
    EXPECT_EQ(outcome([] { readClockSync(R"({"your_time":1,"current_time":2})"); }), "out_of_range");
    EXPECT_EQ(outcome([] { readClockSync(R"({"your_time":"1","current_time":2,"offset":3})"); }), "type_error");
    EXPECT_EQ(readAgentTokenValidation(R"({"customerId":"acme","validUntil":12.9})"), (AgentTokenValidation{"acme", 12}));
    EXPECT_EQ(outcome([] { readAgentTokenValidation(R"({"customerId":"acme","validUntil":"12"})"); }), "type_error");
    EXPECT_EQ(outcome([] { readAgentTokenValidation(R"({"validUntil":1})"); }), "out_of_range");
}

// A whole number beyond the field's range is refused as a float beyond it is
// (the library's out_of_range 406), never wrapped; the range's ends are read.
TEST(BackendReplyNumbers, BeyondTheFieldsRangeRefusedWholeOrNot)
{
    // The number is pasted in as text, because its spelling decides whether the parser stores a
    // whole number or a float.
    const auto clockWith = [](const std::string& currentTime) {
        return R"({"your_time":1,"current_time":)" + currentTime + R"(,"offset":3})";
    };
    const auto validationWith = [](const std::string& validUntil) {
        return R"({"customerId":"acme","validUntil":)" + validUntil + "}";
    };
    const auto buildsWith = [](const std::string& generated) {
        return R"({"data":{"appName":"a","branchName":"b","builds":[{"bsid":"1","buildName":"n","generated":)" +
               generated + R"(,"buildScanStatus":"s","isReference":true,"isPr":false,"technology":"t"}]}})";
    };
    // A missing key is an out_of_range too, with id 403, so the type alone would not prove an
    // overflow. 0 means that the read went through.
    const auto overflowId = [](const std::function<void()>& read) {
        try {
            read();
            return 0;
        } catch (const nlohmann::json::out_of_range& e) {
            return e.id;
        }
    };
    // (A negative whole number below the range is read as a float: "-1e19" stands for it.)
    for (const std::string beyond : {"18446744073709551615", "9223372036854775808", "1.8446744073709552e19", "-1e19"}) {
        // The first two values fit an unsigned 64-bit integer but not a signed one: cast without a
        // check, 18446744073709551615 would become -1. 1.8446744073709552e19 is 2^64 and arrives
        // as a float.
        EXPECT_EQ(overflowId([&] { readClockSync(clockWith(beyond)); }), 406) << beyond;
        EXPECT_EQ(overflowId([&] { readAgentTokenValidation(validationWith(beyond)); }), 406) << beyond;
        EXPECT_EQ(overflowId([&] { readBuildResponse(buildsWith(beyond)); }), 406) << beyond;
    }
    // A detour through double would break the upper end: 9223372036854775807 has no exact double
    // and rounds up to 2^63, one beyond the range.
    EXPECT_EQ(readClockSync(clockWith("9223372036854775807")).current_time, INT64_MAX);
    EXPECT_EQ(readClockSync(clockWith("-9223372036854775808")).current_time, INT64_MIN);
    EXPECT_EQ(readAgentTokenValidation(validationWith("9223372036854775807")).validUntil, INT64_MAX);
    EXPECT_EQ(readBuildResponse(buildsWith("-9223372036854775808")).builds.at(0).generated, INT64_MIN);
}

TEST(RequestDocuments, GoldenBodies)
{
    // Filled by position: checksum, appName, buildName, branchName. The texts differ, so two
    // swapped members would show in the bodies below.
    const BuildSessionParams session{"sum", "app", "Initial build", "SID host"};
    EXPECT_EQ(buildSessionDocument(session).dump(),
              R"({"appName":"app","branchName":"SID host","buildName":"Initial build","checksum":"sum"})");
    EXPECT_EQ(buildEndDocument(session, 1700000000123, std::nullopt).dump(),
              R"({"appName":"app","branch":"SID host","build":"Initial build","status":{"duration":1700000000123,"message":"Build completed successfully","success":true}})");
    EXPECT_EQ(buildEndDocument(session, 5, "RFC logon failed").dump(),
              R"({"appName":"app","branch":"SID host","build":"Initial build","status":{"duration":5,"message":"RFC logon failed","success":false}})");
    EXPECT_EQ(testExecutionDocument({"lab", "stage", "app", "agent", "branch", "build"}).dump(),
              R"({"agentId":"agent","appName":"app","branchName":"branch","buildName":"build","labId":"lab","testStage":"stage"})");
}

} // namespace
} // namespace zl::abap::http
