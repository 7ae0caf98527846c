/*
 * Reads the backend's JSON replies into typed values. Each reader parses the body and takes
 * required members in a way that throws the JSON library's exception for a missing key or a wrong
 * type, so no half-filled value is returned. Only the test execution reply accepts absent parts,
 * which become an empty response, empty texts or false.
 */
#include "http/BackendReplies.h"

#include "http/JsonText.h"

namespace zl::abap::http {

namespace {

// A text that reads as empty when missing or null.
std::string optionalText(const nlohmann::json& j, const char* key)
{
    // Null is tested before the conversion, which would throw on it; a value of another type, such
    // as a number, still throws.
    const auto it = j.find(key);
    return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
}

const nlohmann::json& requiredArray(const nlohmann::json& j, const char* key)
{
    // A loop over an object would visit its values, and one over null would do nothing, so other
    // types are refused here with the library's own kind of error.
    const nlohmann::json& value = j.at(key);
    if (!value.is_array())
        throw nlohmann::json::type_error::create(302, "type must be array, but is " + std::string(value.type_name()),
                                                 &value);
    return value;
}

build::Build readBuild(const nlohmann::json& j)
{
    return {j.at("bsid").get<std::string>(),          j.at("buildName").get<std::string>(),
            readInteger<std::int64_t>(j.at("generated")), j.at("buildScanStatus").get<std::string>(),
            j.at("isReference").get<bool>(),          j.at("isPr").get<bool>(),
            j.at("technology").get<std::string>()};
}

} // namespace

std::string readBuildSessionId(std::string_view body)
{
    return nlohmann::json::parse(body).at("data").at("buildSessionId").get<std::string>();
}

build::BuildResponse readBuildResponse(std::string_view body)
{
    // Kept in a variable because data below refers into it.
    const nlohmann::json document = nlohmann::json::parse(body);
    const nlohmann::json& data = document.at("data");
    build::BuildResponse response{data.at("appName").get<std::string>(), data.at("branchName").get<std::string>(), {}};
    for (const nlohmann::json& element : requiredArray(data, "builds"))
        response.builds.push_back(readBuild(element));
    return response;
}

TestExecutionResponse readTestExecutionResponse(std::string_view body)
{
    const nlohmann::json document = nlohmann::json::parse(body);
    // A valid body that is not an object, such as null, counts as no execution; an empty body
    // already fails in parse.
    if (!document.is_object())
        return {};
    const auto it = document.find("execution");
    if (it == document.end() || it->is_null())
        return {};
    const nlohmann::json& j = *it;
    TestExecution execution;
    execution.executionId = j.at("executionId").get<std::string>();
    execution.appName = optionalText(j, "appName");
    execution.branchName = optionalText(j, "branchName");
    execution.buildName = optionalText(j, "buildName");
    execution.buildSessionId = optionalText(j, "buildSessionId");
    execution.testStage = j.at("testStage").get<std::string>();
    execution.status = j.at("status").get<std::string>();
    const auto continuous = j.find("continuousTestStage");
    // The order matters: the iterator may be read only after the end check, and null must be ruled
    // out before the conversion.
    execution.continuousTestStage = continuous != j.end() && !continuous->is_null() && continuous->get<bool>();
    return {execution};
}

clock::ClockSync readClockSync(std::string_view body)
{
    const nlohmann::json j = nlohmann::json::parse(body);
    return {readInteger<std::int64_t>(j.at("your_time")), readInteger<std::int64_t>(j.at("current_time")),
            readInteger<std::int64_t>(j.at("offset"))};
}

AgentTokenValidation readAgentTokenValidation(std::string_view body)
{
    const nlohmann::json j = nlohmann::json::parse(body);
    return {j.at("customerId").get<std::string>(), readInteger<std::int64_t>(j.at("validUntil"))};
}

} // namespace zl::abap::http
