#pragma once
// Readers of the backend's success answers. The whole body is parsed strictly;
// a missing required member raises the JSON library's out_of_range, a wrong type
// its type_error, a body that is not JSON its parse_error. Fractions of numbers
// are cut off.
#include "http/BackendTypes.h"

#include <string>
#include <string_view>

namespace zl::abap::http {

// "data"."buildSessionId".
std::string readBuildSessionId(std::string_view body);

// "data" with "appName", "branchName" and the array "builds".
build::BuildResponse readBuildResponse(std::string_view body);

// Empty when the body is not an object, or its "execution" is missing or null.
TestExecutionResponse readTestExecutionResponse(std::string_view body);

clock::ClockSync readClockSync(std::string_view body);

AgentTokenValidation readAgentTokenValidation(std::string_view body);

} // namespace zl::abap::http
